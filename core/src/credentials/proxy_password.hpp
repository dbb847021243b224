#pragma once
// A proxy password: 1 to 255 bytes without NUL (line breaks allowed), held in a self-erasing
// buffer.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace kivo_core {

class ProxyPassword {
 public:
  static constexpr std::size_t max_bytes = 255;
  static constexpr std::string_view refusal = "Enter a proxy password of at most 255 bytes.";
  static constexpr std::string_view header{"kivo-proxy-1\0", 13};

  // Takes the text over; a refused text is erased before the sentence is returned.
  [[nodiscard]] static Result<ProxyPassword, TextError> create(SecretBuffer password);
  // Nothing for every malformed stored value. The caller erases `stored`.
  [[nodiscard]] static std::optional<ProxyPassword> from_keyring(std::string_view stored);

  // "kivo-proxy-1", NUL, the password.
  [[nodiscard]] SecretBuffer keyring_value() const;

  [[nodiscard]] std::string_view secret() const { return password_.view(); }
  [[nodiscard]] ProxyPassword clone() const { return ProxyPassword(password_.clone()); }
  friend bool operator==(const ProxyPassword&, const ProxyPassword&) = default;

 private:
  explicit ProxyPassword(SecretBuffer password) : password_(std::move(password)) {}
  SecretBuffer password_;
};

}  // namespace kivo_core
