#pragma once
// The page's two secret argument records. Each arrives as an object read by key or as an array
// of its fields in order; content is not checked here (the command or the credential vault
// does). The password is held in a buffer erased on release; the SASL user name is plain text.
//
// Failures name the field and the kinds involved but never quote a value: whatever the page
// sent in these records may be a secret.

#include "base/json_reader.hpp"
#include "base/secret_buffer.hpp"

#include <string>

namespace kivo_desktop {

struct PasswordInput {
  kivo_core::SecretBuffer password;
};

struct SaslInput {
  std::string username;
  kivo_core::SecretBuffer password;
};

[[nodiscard]] kivo_core::json::ReadResult<PasswordInput> read_password_input(const kivo_core::json::Value& value);
[[nodiscard]] kivo_core::json::ReadResult<SaslInput> read_sasl_input(const kivo_core::json::Value& value);

// Overwrites every string inside `value` with zeros, so that a decoded secret leaves no copy in
// the parsed argument object.
void erase_strings(kivo_core::json::Value& value);

}  // namespace kivo_desktop
