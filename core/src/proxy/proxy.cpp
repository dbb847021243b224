/*
 * Builds the proxy description that a connection reads: host, port, protocol and login.
 * Proxy::create cleans the settings first, then draws a fresh random login for Tor or pairs the
 * username with the given password. The login is shared and constant, so copies of a Proxy offer
 * the same credentials.
 */
#include "proxy/proxy.hpp"

#include "proxy/address.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

namespace kivo_core::proxy {

namespace {

constexpr std::size_t tor_random_bytes = 16;

Result<std::optional<Proxy>, TextError> refuse(std::string_view sentence) {
  return TextError::of(std::string(sentence));
}

}  // namespace

bool system_random(unsigned char* out, std::size_t size) {
  // RAND_bytes takes an int, so a larger size would change its value in the cast.
  if (size > static_cast<std::size_t>(INT_MAX)) return false;
  return RAND_bytes(out, static_cast<int>(size)) == 1;
}

// Tor by default keeps streams with different SOCKS credentials on separate circuits, so a fresh
// login also separates connections.
Result<ProxyLogin, TextError> tor_login(const RandomSource& random) {
  unsigned char bytes[tor_random_bytes];
  if (!random(bytes, sizeof bytes)) {
    // Wiped on failure too, since the source may have filled part of the array.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return TextError::of(std::string(tor_unavailable));
  }
  constexpr char digits[] = "0123456789abcdef";
  SecretBuffer hex;
  hex.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // High half first: 0xA7 becomes "a7".
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0x0F]);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  // 32 hexadecimal digits always make a valid proxy password.
  auto password = ProxyPassword::create(std::move(hex));
  if (!password) return TextError::of(std::string(tor_unavailable));
  return ProxyLogin{std::string(tor_username), std::move(*password)};
}

Result<std::optional<Proxy>, TextError> Proxy::create(const ProxySettings& settings,
                                                      std::optional<ProxyPassword> password,
                                                      const RandomSource& random) {
  // Whatever path is taken, a password that is not kept is erased when `password` goes.
  auto clean = settings.cleaned();
  if (!clean) return clean.error();
  // No proxy is a success with an empty optional, which connect takes as the direct path.
  if (clean->kind == ProxyKind::none) return std::optional<Proxy>{};

  Proxy proxy;
  proxy.host_ = std::move(clean->host);
  proxy.port_ = clean->port;
  // Tor ignores `password`, and http_ stays false, so the SOCKS5 handshake is used.
  if (clean->kind == ProxyKind::tor) {
    auto login = tor_login(random);
    if (!login) return login.error();
    proxy.tor_ = true;
    proxy.login_ = std::make_shared<const ProxyLogin>(std::move(*login));
    return std::optional<Proxy>(std::move(proxy));
  }

  proxy.http_ = clean->kind == ProxyKind::http;
  // Without a username no login is offered, even when a password was given.
  if (!clean->username.empty()) {
    if (!password) return refuse(password_missing);
    proxy.login_ = std::make_shared<const ProxyLogin>(ProxyLogin{std::move(clean->username), std::move(*password)});
  }
  return std::optional<Proxy>(std::move(proxy));
}

std::string Proxy::address() const { return authority(host_, port_); }

}  // namespace kivo_core::proxy
