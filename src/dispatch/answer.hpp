#pragma once
// What a command hands back to the page: the compact JSON text of its result, or one error
// sentence. The writers below give the usual shapes; records write themselves with their own
// `to_json` / `append_json` in the key order of their fields.

#include "base/json_writer.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo_desktop {

// The value: the result's JSON text. The error: the sentence the page shows.
using Answer = kivo_core::Result<std::string, kivo_core::TextError>;

[[nodiscard]] inline Answer failure(std::string sentence) { return kivo_core::TextError::of(std::move(sentence)); }

// The sentence answered by every command whose body is not part of this program yet.
inline constexpr std::string_view not_yet_available = "This command is not yet available.";

[[nodiscard]] inline Answer answer_null() { return std::string("null"); }
[[nodiscard]] inline Answer answer_bool(bool value) { return std::string(value ? "true" : "false"); }
[[nodiscard]] inline Answer answer_integer(std::int64_t value) {
  std::string out;
  kivo_core::json::write_int(out, value);
  return out;
}
[[nodiscard]] inline Answer answer_unsigned(std::uint64_t value) {
  std::string out;
  kivo_core::json::write_uint(out, value);
  return out;
}
[[nodiscard]] inline Answer answer_text(std::string_view value) {
  std::string out;
  kivo_core::json::write_string(out, value);
  return out;
}
[[nodiscard]] inline Answer answer_optional_text(const std::optional<std::string>& value) {
  if (!value) return answer_null();
  return answer_text(*value);
}
[[nodiscard]] inline Answer answer_texts(const std::vector<std::string>& values) {
  std::string out;
  kivo_core::json::ArrayWriter array(out);
  for (const auto& value : values) kivo_core::json::write_string(array.next(), value);
  array.end();
  return out;
}

// A list of records: `write(out, item)` appends one item's JSON.
//   return answer_list(messages, [](std::string& out, const StoredMessage& m) { to_json(out, m); });
template <class T, class Write>
[[nodiscard]] Answer answer_list(const std::vector<T>& items, Write&& write) {
  std::string out;
  kivo_core::json::ArrayWriter array(out);
  for (const auto& item : items) write(array.next(), item);
  array.end();
  return out;
}

// One record: `write(out)` appends its JSON.
template <class Write>
[[nodiscard]] Answer answer_record(Write&& write) {
  std::string out;
  write(out);
  return out;
}

// The JSON text that carries an error sentence to the page.
[[nodiscard]] std::string error_json(const kivo_core::TextError& error);

}  // namespace kivo_desktop
