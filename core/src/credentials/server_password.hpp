#pragma once
// A server or NickServ password: 1 to 504 bytes without NUL, CR or LF, held in a self-erasing
// buffer.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace kivo_core {

class ServerPassword {
 public:
  static constexpr std::size_t max_bytes = 504;
  static constexpr std::string_view refusal = "Enter a valid server password of at most 504 bytes.";
  // Stored-value headers, each with its NUL.
  static constexpr std::string_view header{"kivo-pass-1\0", 12};
  static constexpr std::string_view nickserv_header{"kivo-nickserv-1\0", 16};

  // Takes the text over; a refused text is erased before the sentence is returned.
  [[nodiscard]] static Result<ServerPassword, TextError> create(SecretBuffer password);
  // Reads a stored value written under `stored_header` (the server password's header unless
  // told otherwise). Nothing when the header differs, the payload is not UTF-8 or is refused.
  // The caller erases `stored` itself.
  [[nodiscard]] static std::optional<ServerPassword> from_keyring(std::string_view stored,
                                                                  std::string_view stored_header = header);

  // "kivo-pass-1", NUL, the password.
  [[nodiscard]] SecretBuffer keyring_value() const;
  // `stored_header` (ending in its NUL) followed by the password.
  [[nodiscard]] SecretBuffer keyring_value_with(std::string_view stored_header) const;
  // "NICKSERV IDENTIFY {account} {password}", not checked against any line limit.
  [[nodiscard]] SecretBuffer identify_line(std::string_view account) const;
  // "NICKSERV REGAIN {nickname} {password}", not checked against any line limit.
  [[nodiscard]] SecretBuffer regain_line(std::string_view nickname) const;

  [[nodiscard]] std::string_view secret() const { return password_.view(); }
  [[nodiscard]] ServerPassword clone() const { return ServerPassword(password_.clone()); }
  friend bool operator==(const ServerPassword&, const ServerPassword&) = default;

 private:
  explicit ServerPassword(SecretBuffer password) : password_(std::move(password)) {}
  SecretBuffer password_;
};

}  // namespace kivo_core
