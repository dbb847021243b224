#pragma once
// The strict JSON reader behind every typed reader of the program.
//
// `parse` keeps objects as ordered lists of members, duplicates included, so typed readers can
// refuse a key given twice. The helpers below read typed values and word their failures the one
// way every reader shares:
//   invalid type: string "80", expected u16
//   invalid value: integer `70000`, expected u16
//   invalid length 3, expected struct NetworkSettings with 7 elements
//   missing field `name`        duplicate field `name`
//   unknown variant `x`, expected one of `a`, `b`, `c`
//   trailing characters at line 1 column 5

#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::json {

struct Error {
  std::string text;
  Error() = default;  // user-declared: keeps it from being built from a bare string
  // Named constructor: see TextError for why there is no public one taking a string.
  [[nodiscard]] static Error of(std::string text) {
    Error e;
    e.text = std::move(text);
    return e;
  }
  [[nodiscard]] const std::string& display() const { return text; }
  friend bool operator==(const Error&, const Error&) = default;
};
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

template <class T>
using ReadResult = Result<T, Error>;

struct Member;

struct Value {
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;     // Kind::integer: every number that fits a signed 64-bit value
  std::uint64_t unsigned_integer = 0;  // Kind::unsigned_integer: larger whole numbers
  double floating = 0;
  std::string string;
  std::vector<Value> items;     // Kind::array
  std::vector<Member> members;  // Kind::object, in document order, duplicates kept

  [[nodiscard]] bool is_null() const { return kind == Kind::null; }
  [[nodiscard]] bool is_object() const { return kind == Kind::object; }
  [[nodiscard]] bool is_array() const { return kind == Kind::array; }
  [[nodiscard]] bool is_string() const { return kind == Kind::string; }
  [[nodiscard]] bool is_number() const {
    return kind == Kind::integer || kind == Kind::unsigned_integer || kind == Kind::floating;
  }
  // The first member named `key`, or null.
  [[nodiscard]] const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Value value;
};

// Parses one JSON document: exactly one value, white space around it allowed, nothing else.
// Nesting deeper than 64 levels is refused.
[[nodiscard]] ReadResult<Value> parse(std::string_view text);

// --- Error wording -----------------------------------------------------------------------

// How a found value is named in an error: `integer `5``, `string "x"`, `map`, `sequence` ...
[[nodiscard]] std::string describe(const Value& v);
[[nodiscard]] Error invalid_type(const Value& found, std::string_view expected);
[[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view name);
[[nodiscard]] Error duplicate_field(std::string_view name);
[[nodiscard]] Error unknown_variant(std::string_view found, std::span<const std::string_view> expected);
[[nodiscard]] Error unknown_field(std::string_view found, std::span<const std::string_view> expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
[[nodiscard]] std::string one_of(std::span<const std::string_view> names);

// --- Typed reading -----------------------------------------------------------------------

[[nodiscard]] ReadResult<bool> read_bool(const Value& v);
[[nodiscard]] ReadResult<std::string> read_string(const Value& v);
// Whole numbers in [min, max]; `type_name` is the expected wording ("u16", "i64" ...).
[[nodiscard]] ReadResult<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                                   std::string_view type_name);
[[nodiscard]] ReadResult<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max,
                                                      std::string_view type_name);
[[nodiscard]] ReadResult<std::uint16_t> read_u16(const Value& v);
[[nodiscard]] ReadResult<std::uint32_t> read_u32(const Value& v);
[[nodiscard]] ReadResult<std::uint64_t> read_u64(const Value& v);
[[nodiscard]] ReadResult<std::int64_t> read_i64(const Value& v);
[[nodiscard]] ReadResult<double> read_f64(const Value& v);
// null gives nothing, anything else is read by `read`.
template <class T, class F>
[[nodiscard]] ReadResult<std::optional<T>> read_optional(const Value& v, F&& read) {
  if (v.is_null()) return std::optional<T>{};
  auto r = read(v);
  if (!r) return r.error();
  return std::optional<T>(std::move(*r));
}
// A JSON array read element by element; "a sequence" is the expected wording.
template <class T, class F>
[[nodiscard]] ReadResult<std::vector<T>> read_list(const Value& v, F&& read) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) {
    auto r = read(item);
    if (!r) return r.error();
    out.push_back(std::move(*r));
  }
  return out;
}

// One field of a record, in declared order.
struct Field {
  std::string_view key;
  // Reads the field's value into the caller's record.
  std::function<ReadResult<void>(const Value&)> read;
  // May be absent from an object (optional fields and fields with defaults).
  bool may_be_absent = false;
};

struct RecordOptions {
  bool allow_array = true;     // the positional form: exactly one element per field
  bool deny_unknown = false;   // unknown object keys are errors instead of being skipped
};

// Reads a record named `name` ("struct NetworkSettings" in errors) from an object or, when
// allowed, an array:
// - object: members in document order; a known key is read when met, a second occurrence is
//   "duplicate field", unknown keys are skipped; then the first absent field (in declared
//   order) that may not be absent is "missing field".
// - array: elements read in field order; too few is "invalid length n, expected struct
//   {name} with {k} elements", too many "invalid length n, expected fewer elements in array".
// - anything else: "invalid type: ..., expected struct {name}".
[[nodiscard]] ReadResult<void> read_record(const Value& v, std::string_view name, std::span<const Field> fields,
                                           RecordOptions options = {});

// Parses `text` and reads it with `read`.
template <class F>
[[nodiscard]] auto read_text(std::string_view text, F&& read) -> decltype(read(std::declval<const Value&>())) {
  auto value = parse(text);
  if (!value) return value.error();
  return read(*value);
}

}  // namespace kivo_core::json
