#pragma once
// The kinds of command arguments, as the command table names them. Each kind fixes which JSON
// values decode and into what; "optional" kinds take none for a missing key or null.

#include <cstdint>
#include <string_view>

namespace kivo_desktop {

enum class ArgKind : std::uint8_t {
  integer,            // signed 64-bit whole number (server ids, times)
  optional_integer,
  unsigned_integer,   // unsigned 64-bit whole number (subscription ids)
  optional_days,      // unsigned 32-bit whole number or none (retention days)
  flag,               // true or false only
  text,               // a string
  optional_text,
  texts,              // an array of strings
  typing_state,       // "active", "paused" or "done"
  password_input,     // PasswordInput
  optional_password_input,
  sasl_input,         // SaslInput
  optional_sasl_input,
  new_server,         // records of the store, the session engine and the settings
  server_details,
  network_settings,
  general_settings,
  proxy_settings,
  mention_rules,
  monitor_rules,
};

// Optional kinds: a missing key or null gives none.
[[nodiscard]] constexpr bool is_optional(ArgKind kind) {
  return kind == ArgKind::optional_integer || kind == ArgKind::optional_days || kind == ArgKind::optional_text ||
         kind == ArgKind::optional_password_input || kind == ArgKind::optional_sasl_input;
}

// Kinds whose value may carry a secret: their refusals quote no value, and their text in the
// argument object is erased once decoded.
[[nodiscard]] constexpr bool is_secret(ArgKind kind) {
  return kind == ArgKind::password_input || kind == ArgKind::optional_password_input ||
         kind == ArgKind::sasl_input || kind == ArgKind::optional_sasl_input;
}

// The kind's name in the exported command table: "integer", "integer?", "PasswordInput" ...
[[nodiscard]] std::string_view arg_kind_name(ArgKind kind);

}  // namespace kivo_desktop
