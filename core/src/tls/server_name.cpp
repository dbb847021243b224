/*
 * Sorts a host text into DNS name or IP address, then ties one TLS connection to it. The DNS form
 * is tried first, the address form only when that fails. prepare_connection must run before the
 * handshake, because verify_server_certificate refuses a link that carries no name.
 */
#include "tls/server_name.hpp"

#include "tls/openssl_handles.hpp"

#include <openssl/x509v3.h>

#include <algorithm>

#include <arpa/inet.h>

namespace kivo_core::tls {

namespace {

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool valid_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  bool last_all_digits = false;
  std::size_t start = 0;
  // The bound includes name.size() so that a name ending in a dot yields one more, empty label and
  // is refused.
  while (start <= name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    last_all_digits = true;
    for (char c : label) {
      if (!label_char(c)) return false;
      if (c < '0' || c > '9') last_all_digits = false;
    }
    start = dot + 1;
  }
  return !last_all_digits;
}

bool ip_address(const std::string& text) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

}  // namespace

Result<ServerName, TextError> server_name(std::string_view host) {
  std::string_view dns = host;
  if (!dns.empty() && dns.back() == '.') dns.remove_suffix(1);
  if (valid_dns_name(dns)) return ServerName{ServerName::Kind::dns, std::string(dns)};
  const std::string text(host);
  // inet_pton stops at a NUL byte, so a host holding one is refused before its first part could
  // pass alone.
  if (host.find('\0') == std::string_view::npos && ip_address(text)) return ServerName{ServerName::Kind::ip, text};
  return TextError::of("invalid dns name");
}

Result<void, TextError> prepare_connection(ssl_st* ssl, const ServerName& name) {
  bool ok = false;
  if (name.kind == ServerName::Kind::dns) {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    ok = SSL_set1_host(ssl, name.text.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, name.text.c_str()) == 1;
  } else {
    // No SNI here: the extension carries DNS names only.
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.text.c_str()) == 1;
  }
  if (!ok) return TextError::of(detail::take_error_text());
  return {};
}

}  // namespace kivo_core::tls
