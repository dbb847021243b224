#pragma once
// The name a TLS link checks the server's certificate against: a DNS name or an IP address.

#include "base/result.hpp"

#include <string>
#include <string_view>

struct ssl_st;

namespace kivo_core::tls {

struct ServerName {
  enum class Kind { dns, ip };
  Kind kind = Kind::dns;
  std::string text;  // a DNS name without its trailing dot, or the address as given
  friend bool operator==(const ServerName&, const ServerName&) = default;
};

// A DNS name (labels of letters, digits, "-" and "_", 1 to 63 bytes, neither starting nor
// ending with "-", at most 253 bytes, one trailing dot allowed, the last label not all digits)
// or an IPv4 or IPv6 address. Anything else fails with "invalid dns name".
[[nodiscard]] Result<ServerName, TextError> server_name(std::string_view host);

// Per-connection set-up of a client link: the certificate must be issued for `name` (DNS names
// exactly or by a whole-label wildcard, addresses by an IP entry; never by the subject's common
// name), and DNS names are sent as SNI. Without this OpenSSL accepts any trusted certificate
// for any host. Fails with OpenSSL's error text.
[[nodiscard]] Result<void, TextError> prepare_connection(ssl_st* ssl, const ServerName& name);

}  // namespace kivo_core::tls
