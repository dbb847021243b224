#pragma once
// Compact JSON written straight into a byte buffer, keys in the order the caller writes them.
// Strings are escaped the standard way; invalid UTF-8 is written as U+FFFD so the output is
// always valid JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::json {

void write_string(std::string& out, std::string_view text);
void write_char(std::string& out, char32_t c);  // a one-character string
void write_int(std::string& out, std::int64_t value);
void write_uint(std::string& out, std::uint64_t value);
inline void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }
inline void write_null(std::string& out) { out.append("null"); }

// Writes one object: the caller names each key (a plain literal, written unescaped) and then
// writes its value.
//   ObjectWriter o(out); o.key("type"); write_string(out, "x"); o.end();
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  std::string& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(name);
    out_.append("\":", 2);
    return out_;
  }
  void string(std::string_view name, std::string_view value) { write_string(key(name), value); }
  void optional_string(std::string_view name, const std::optional<std::string>& value) {
    if (value) write_string(key(name), *value);
    else write_null(key(name));
  }
  void boolean(std::string_view name, bool value) { write_bool(key(name), value); }
  void integer(std::string_view name, std::int64_t value) { write_int(key(name), value); }
  void unsigned_integer(std::string_view name, std::uint64_t value) { write_uint(key(name), value); }
  void end() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes one array: call next() before each element.
class ArrayWriter {
 public:
  explicit ArrayWriter(std::string& out) : out_(out) { out_.push_back('['); }
  ArrayWriter(const ArrayWriter&) = delete;
  ArrayWriter& operator=(const ArrayWriter&) = delete;
  std::string& next() {
    if (!first_) out_.push_back(',');
    first_ = false;
    return out_;
  }
  void end() { out_.push_back(']'); }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace kivo_core::json
