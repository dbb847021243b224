#pragma once
// A blocking TLS client handshake for tests and benchmarks: TCP to 127.0.0.1:{port}, the link
// named `host`, SSL_connect with a configuration of ours, then a clean close.

#include <cstdint>
#include <string>
#include <string_view>

struct ssl_ctx_st;

namespace kivo_testing {

struct HandshakeOutcome {
  bool connected = false;  // the handshake finished
  std::string error;       // otherwise: "invalid dns name", or OpenSSL's reason text
  std::string protocol;    // "TLSv1.2", "TLSv1.3" once connected
};

// Handshakes and then closes the link (close_notify when the handshake finished).
[[nodiscard]] HandshakeOutcome blocking_handshake(ssl_ctx_st* ctx, std::string_view host, std::uint16_t port);

}  // namespace kivo_testing
