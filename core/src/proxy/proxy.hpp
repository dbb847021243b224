#pragma once
// A proxy ready for one connection: where it is, how to speak to it, and the login to offer.
// Immutable once built; copies share the login, whose password is erased when the last copy
// goes.

#include "base/result.hpp"
#include "credentials/proxy_password.hpp"
#include "proxy/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::proxy {

inline constexpr std::string_view password_missing =
    "Save the proxy password for this username, or clear the username.";
inline constexpr std::string_view tor_unavailable = "Could not prepare the Tor connection.";
inline constexpr std::string_view tor_username = "kivo";

struct ProxyLogin {
  std::string username;  // 1 to 255 bytes
  ProxyPassword password;
};

// Fills `size` bytes at `out` from a cryptographically secure source; false when it cannot.
using RandomSource = std::function<bool(unsigned char* out, std::size_t size)>;
// The cryptography library's generator.
[[nodiscard]] bool system_random(unsigned char* out, std::size_t size);

// Fresh Tor credentials: user "kivo" and 16 random bytes as 32 lower-case hex digits, or
// "Could not prepare the Tor connection.".
[[nodiscard]] Result<ProxyLogin, TextError> tor_login(const RandomSource& random = system_random);

class Proxy {
 public:
  // Cleans `settings` and builds the proxy: nothing for kind none, a failure sentence when the
  // settings are refused or a login lacks its password. `password` is taken over and erased
  // when it is not kept. Tor draws new credentials on every call.
  [[nodiscard]] static Result<std::optional<Proxy>, TextError> create(const ProxySettings& settings,
                                                                     std::optional<ProxyPassword> password,
                                                                     const RandomSource& random = system_random);

  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // HTTP CONNECT; otherwise SOCKS5 (Tor too).
  [[nodiscard]] bool http() const { return http_; }
  [[nodiscard]] bool tor() const { return tor_; }
  // The credentials to offer, or null for none.
  [[nodiscard]] const ProxyLogin* login() const { return login_.get(); }

  // "host:port", or "[host]:port" for an IPv6 host.
  [[nodiscard]] std::string address() const;

 private:
  Proxy() = default;
  std::string host_;
  std::shared_ptr<const ProxyLogin> login_;
  std::uint16_t port_ = 0;
  bool http_ = false;
  bool tor_ = false;
};

}  // namespace kivo_core::proxy
