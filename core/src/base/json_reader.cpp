/*
 * Parses JSON text into an ordered tree and reads typed values out of it. The parser's callbacks
 * fill a TreeBuilder, whose finished root parse moves out to the caller. The typed readers check a
 * value's kind first and its range second, and word their failures through the shared error
 * builders. read_record ties these together: it matches members or array elements to the caller's
 * fields and stops at the first error.
 */
#include "base/json_reader.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kivo_core::json {

void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw std::runtime_error(e.text);
}

// With duplicate keys the first one wins. The pointer refers into this value's own members, so it
// lasts only while they are unchanged.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

namespace {

// Used both as the parser's option and as the builder's stack limit, so the two must stay equal:
// 64 open containers are allowed, and the 65th is refused.
constexpr std::size_t max_depth = 64;

// Builds our ordered tree from the parser's callbacks.
class TreeBuilder {
 public:
  // basic_parser requires these four constants of its handler; the largest size_t means no limit
  // of our own.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Value root;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code& ec) { return open(Value::Kind::object, ec); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_array_begin(boost::system::error_code& ec) { return open(Value::Kind::array, ec); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }

  // Long keys may arrive in pieces. They collect in key_ until on_key delivers the last piece.
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
    key_.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
    key_.append(s);
    Value* object = stack_.back();
    // The member is added with a null value before its value is parsed; slot() then finds it as
    // the newest member. Repeated keys are kept, so that read_record can refuse them.
    object->members.push_back(Member{std::move(key_), Value{}});
    // A moved-from string has an unspecified content, so it is cleared before the next key is
    // appended.
    key_.clear();
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
    string_.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code&) {
    string_.append(s);
    Value& v = slot();
    v.kind = Value::Kind::string;
    v.string = std::move(string_);
    string_.clear();
    return true;
  }
  // The pieces can be ignored because the final number callback carries the converted value.
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t i, std::string_view, boost::system::error_code&) {
    Value& v = slot();
    v.kind = Value::Kind::integer;
    v.integer = i;
    return true;
  }
  bool on_uint64(std::uint64_t u, std::string_view, boost::system::error_code&) {
    Value& v = slot();
    v.kind = Value::Kind::unsigned_integer;
    v.unsigned_integer = u;
    return true;
  }
  bool on_double(double d, std::string_view, boost::system::error_code&) {
    Value& v = slot();
    v.kind = Value::Kind::floating;
    v.floating = d;
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    Value& v = slot();
    v.kind = Value::Kind::boolean;
    v.boolean = b;
    return true;
  }
  bool on_null(boost::system::error_code&) {
    slot().kind = Value::Kind::null;
    return true;
  }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

  // Tells parse that the depth limit was the cause of the failure.
  bool too_deep = false;

 private:
  // The value the next scalar or container fills: the root, the newest object member, or a
  // new array element.
  Value& slot() {
    if (stack_.empty()) return root;
    Value* parent = stack_.back();
    if (parent->kind == Value::Kind::object) return parent->members.back().value;
    // Growing the vector may move its elements, but stack_ holds no pointer to them: the parent is
    // the innermost open container, so its earlier children are already closed.
    parent->items.emplace_back();
    return parent->items.back();
  }
  bool open(Value::Kind kind, boost::system::error_code& ec) {
    if (stack_.size() >= max_depth) {
      too_deep = true;
      ec = boost::json::error::too_deep;
      return false;
    }
    // The slot must be taken before the push, while the top of the stack is still the parent.
    // After it, the new container would be its own parent.
    Value& v = slot();
    v.kind = kind;
    stack_.push_back(&v);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // The open containers, outermost first. The pointers lead into root's tree, so the builder must
  // not be copied or moved while parsing is under way.
  std::vector<Value*> stack_;
  std::string key_;
  std::string string_;
};

// Counts the bytes before offset, so a multi-byte character adds more than one column. The column
// is 0 right after a newline.
std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string number_text(double d) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // The shortest form of 5.0 is "5", which would read like an integer in an error, so it becomes
  // "5.0". Text with a point or an exponent stays as it is, as do infinities and NaN.
  if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

void append_escaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += hex[static_cast<unsigned char>(c) >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

ReadResult<Value> parse(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = max_depth;
  boost::json::basic_parser<TreeBuilder> parser(options);
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // write_some stops after one complete value without reporting an error, so leftover bytes have
  // to be turned into one here.
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    std::string what;
    if (ec == boost::json::error::extra_data) {
      // The value ended before the text did: point at the first byte that is not white space.
      std::size_t at = used;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
      // position counts the bytes before its offset, so at + 1 includes the offending byte and
      // makes the column count from one: in "1 x" the x is at offset 2 and is reported at column
      // 3.
      return Error::of("trailing characters" + position(text, at + 1));
    }
    if (ec == boost::json::error::incomplete) {
      what = "EOF while parsing a value";
    } else if (parser.handler().too_deep || ec == boost::json::error::too_deep) {
      what = "recursion limit exceeded";
    } else {
      what = "syntax error: " + ec.message();
    }
    return Error::of(what + position(text, used));
  }
  return std::move(parser.handler().root);
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::integer: return "integer `" + std::to_string(v.integer) + "`";
    case Value::Kind::unsigned_integer: return "integer `" + std::to_string(v.unsigned_integer) + "`";
    case Value::Kind::floating: return "floating point `" + number_text(v.floating) + "`";
    case Value::Kind::string: {
      std::string out = "string \"";
      append_escaped(out, v.string);
      out += '"';
      return out;
    }
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  // Reached only if kind holds something other than the listed enumerators.
  return "value";
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error::of("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error::of("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error::of("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) { return Error::of("missing field `" + std::string(name) + "`"); }

Error duplicate_field(std::string_view name) { return Error::of("duplicate field `" + std::string(name) + "`"); }

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.empty()) return "no variants";
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

Error unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  return Error::of("unknown variant `" + std::string(found) + "`, expected " + one_of(expected));
}

Error unknown_field(std::string_view found, std::span<const std::string_view> expected) {
  // one_of would say "no variants" for an empty list, which does not suit fields.
  if (expected.empty()) return Error::of("unknown field `" + std::string(found) + "`, there are no fields");
  return Error::of("unknown field `" + std::string(found) + "`, expected " + one_of(expected));
}

ReadResult<bool> read_bool(const Value& v) {
  if (v.kind != Value::Kind::boolean) return invalid_type(v, "a boolean");
  return v.boolean;
}

ReadResult<std::string> read_string(const Value& v) {
  if (v.kind != Value::Kind::string) return invalid_type(v, "a string");
  return v.string;
}

// Fractional notation is a type error even for a whole value: 5.0 is floating, not an integer.
ReadResult<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view type_name) {
  if (v.kind == Value::Kind::integer) {
    if (v.integer < min || v.integer > max) return invalid_value(describe(v), type_name);
    return v.integer;
  }
  // The parser uses this kind only for numbers above the signed 64-bit maximum, so no max can
  // admit them. The kind is right and the size is not, hence "invalid value".
  if (v.kind == Value::Kind::unsigned_integer) return invalid_value(describe(v), type_name);
  return invalid_type(v, type_name);
}

ReadResult<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view type_name) {
  if (v.kind == Value::Kind::integer) {
    // The sign is tested before the cast; otherwise -1 would turn into the largest 64-bit value
    // and pass when max is that value.
    if (v.integer < 0 || static_cast<std::uint64_t>(v.integer) > max) return invalid_value(describe(v), type_name);
    return static_cast<std::uint64_t>(v.integer);
  }
  if (v.kind == Value::Kind::unsigned_integer) {
    if (v.unsigned_integer > max) return invalid_value(describe(v), type_name);
    return v.unsigned_integer;
  }
  return invalid_type(v, type_name);
}

ReadResult<std::uint16_t> read_u16(const Value& v) {
  auto r = read_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!r) return r.error();
  // The range check above has already bounded the value, so the narrowing loses nothing.
  return static_cast<std::uint16_t>(*r);
}

ReadResult<std::uint32_t> read_u32(const Value& v) {
  auto r = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r) return r.error();
  return static_cast<std::uint32_t>(*r);
}

ReadResult<std::uint64_t> read_u64(const Value& v) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

ReadResult<std::int64_t> read_i64(const Value& v) {
  return read_signed(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

ReadResult<double> read_f64(const Value& v) {
  switch (v.kind) {
    case Value::Kind::floating: return v.floating;
    // Whole numbers are accepted too, but beyond 2^53 the conversion may round: 9007199254740993
    // becomes 9007199254740992.
    case Value::Kind::integer: return static_cast<double>(v.integer);
    case Value::Kind::unsigned_integer: return static_cast<double>(v.unsigned_integer);
    default: return invalid_type(v, "f64");
  }
}

// Values go straight into the caller's record as they are read, so after an error the fields read
// earlier stay written. The caller should use the record only on success.
ReadResult<void> read_record(const Value& v, std::string_view name, std::span<const Field> fields,
                             RecordOptions options) {
  const std::string struct_name = "struct " + std::string(name);
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const Member& m : v.members) {
      // fields.size() stands for "no such field" until a key matches.
      std::size_t index = fields.size();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == m.key) {
          index = i;
          break;
        }
      }
      if (index == fields.size()) {
        if (options.deny_unknown) {
          std::vector<std::string_view> names;
          names.reserve(fields.size());
          for (const Field& f : fields) names.push_back(f.key);
          return unknown_field(m.key, names);
        }
        continue;
      }
      // Checked before reading, so a second occurrence cannot overwrite the first. Skipped unknown
      // keys are not tracked and may repeat.
      if (seen[index]) return duplicate_field(m.key);
      seen[index] = true;
      KIVO_TRY_VOID(fields[index].read(m.value));
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && !fields[i].may_be_absent) return missing_field(fields[i].key);
    return {};
  }
  if (v.is_array() && options.allow_array) {
    const std::size_t n = v.items.size();
    // may_be_absent has no effect in this form: with three fields and two items, the third field
    // fails with "invalid length 2" even if it is optional.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= n)
        return invalid_length(n, struct_name + " with " + std::to_string(fields.size()) +
                                     (fields.size() == 1 ? " element" : " elements"));
      KIVO_TRY_VOID(fields[i].read(v.items[i]));
    }
    // Surplus elements are noticed only after every field has been read, so a bad element among
    // the first ones is reported instead of the length.
    if (n > fields.size()) return invalid_length(n, "fewer elements in array");
    return {};
  }
  return invalid_type(v, struct_name);
}

}  // namespace kivo_core::json
