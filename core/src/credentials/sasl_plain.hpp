#pragma once
// SASL PLAIN credentials: a user name and a password, both non-empty and without NUL, together
// at most 4096 bytes. Only the password is held in a self-erasing buffer.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core {

class SaslPlain {
 public:
  static constexpr std::size_t max_bytes = 4096;
  static constexpr std::string_view refusal = "Enter a valid SASL username and password.";
  static constexpr std::string_view header{"kivo-sasl-1\0", 12};

  // Takes both over; on refusal the password is erased before the sentence is returned.
  [[nodiscard]] static Result<SaslPlain, TextError> create(std::string username, SecretBuffer password);
  // Reads "kivo-sasl-1", NUL, user name, NUL, password. Nothing when the header differs, the
  // payload has no NUL, a part is not UTF-8 or the pair is refused. The caller erases `stored`.
  [[nodiscard]] static std::optional<SaslPlain> from_keyring(std::string_view stored);

  [[nodiscard]] SecretBuffer keyring_value() const;

  [[nodiscard]] const std::string& username() const { return username_; }
  [[nodiscard]] std::string_view password() const { return password_.view(); }
  [[nodiscard]] SaslPlain clone() const { return SaslPlain(username_, password_.clone()); }
  friend bool operator==(const SaslPlain&, const SaslPlain&) = default;

 private:
  SaslPlain(std::string username, SecretBuffer password)
      : username_(std::move(username)), password_(std::move(password)) {}
  std::string username_;
  SecretBuffer password_;
};

}  // namespace kivo_core
