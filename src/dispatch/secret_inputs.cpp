/*
 * Reads the two secret argument records from parsed JSON and can wipe such JSON afterwards. Both
 * readers name their keys in field order and share read_text_fields, which finds the strings and
 * hands back pointers into the value; the readers then build the records from them. The value is
 * const to them, so its strings remain until erase_strings is run over it.
 */
#include "dispatch/secret_inputs.hpp"

#include <openssl/crypto.h>

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace kivo_desktop {

namespace json = kivo_core::json;
using json::Value;

namespace {

// The kind of a value without the value itself.
std::string_view kind_name(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return "boolean";
    case Value::Kind::integer:
    case Value::Kind::unsigned_integer: return "integer";
    case Value::Kind::floating: return "floating point";
    case Value::Kind::string: return "string";
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  return "value";
}

json::Error wrong_kind(const Value& found, std::string_view expected) {
  return json::Error::of("invalid type: " + std::string(kind_name(found)) + ", expected " + std::string(expected));
}

// Reads the string fields of a secret record, named in `keys` in field order, into `out`.
template <std::size_t N>
json::ReadResult<void> read_text_fields(const Value& value, std::string_view record,
                                        const std::array<std::string_view, N>& keys,
                                        std::array<const std::string*, N>& out) {
  if (value.is_object()) {
    // Unknown keys are passed over, a repeated known key is an error, and a null field fails as
    // "invalid type: null, expected a string".
    for (const auto& member : value.members) {
      for (std::size_t i = 0; i < N; ++i) {
        if (member.key != keys[i]) continue;
        if (out[i] != nullptr) return json::duplicate_field(keys[i]);
        if (!member.value.is_string()) return wrong_kind(member.value, "a string");
        out[i] = &member.value.string;
      }
    }
    // Runs after the members have been seen and in key order, so an empty object for SaslInput
    // reports username, not password.
    for (std::size_t i = 0; i < N; ++i) {
      if (out[i] == nullptr) return json::missing_field(keys[i]);
    }
    return {};
  }
  if (value.is_array()) {
    const std::string expected = std::string(record) + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
    // For SaslInput, an array of one string gives invalid_length(1, "struct SaslInput with 2
    // elements"), while [5] fails on the kind of its first item before the length matters.
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= value.items.size()) return json::invalid_length(value.items.size(), expected);
      if (!value.items[i].is_string()) return wrong_kind(value.items[i], "a string");
      out[i] = &value.items[i].string;
    }
    // Surplus items are reported only after the first N were accepted as strings.
    if (value.items.size() > N) return json::invalid_length(value.items.size(), "fewer elements in array");
    return {};
  }
  return wrong_kind(value, record);
}

}  // namespace

json::ReadResult<PasswordInput> read_password_input(const Value& value) {
  static constexpr std::array<std::string_view, 1> keys{"password"};
  std::array<const std::string*, 1> fields{};
  auto read = read_text_fields(value, "struct PasswordInput", keys, fields);
  if (!read) return read.error();
  return PasswordInput{kivo_core::SecretBuffer(*fields[0])};
}

json::ReadResult<SaslInput> read_sasl_input(const Value& value) {
  static constexpr std::array<std::string_view, 2> keys{"username", "password"};
  std::array<const std::string*, 2> fields{};
  auto read = read_text_fields(value, "struct SaslInput", keys, fields);
  if (!read) return read.error();
  return SaslInput{*fields[0], kivo_core::SecretBuffer(*fields[1])};
}

// Recurses through items and member values; the strings keep their length and hold zero bytes
// afterwards.
void erase_strings(Value& value) {
  if (!value.string.empty()) OPENSSL_cleanse(value.string.data(), value.string.size());
  for (auto& item : value.items) erase_strings(item);
  for (auto& member : value.members) erase_strings(member.value);
}

}  // namespace kivo_desktop
