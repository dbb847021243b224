/*
 * Checks the host name, connects a socket to loopback, then runs the handshake over it on the
 * calling thread. A step that fails returns early with its error text and connected still false.
 * OpenSSL's per-thread error queue is emptied first, so a reason read later comes from this call.
 */
#include "testing/tls_handshake.hpp"

#include "tls/server_name.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kivo_testing {

namespace {

std::string error_text() {
  // Takes the oldest queued error, then drops the rest. A timeout can leave the queue empty, hence
  // the fallback text.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "handshake failed";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "handshake failed";
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

HandshakeOutcome blocking_handshake(ssl_ctx_st* ctx, std::string_view host, std::uint16_t port) {
  // Writing to a socket the peer has closed would otherwise kill the process. Set once,
  // process-wide.
  static const bool sigpipe_ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;
  ERR_clear_error();
  HandshakeOutcome outcome;
  auto name = kivo_core::tls::server_name(host);
  if (!name) {
    outcome.error = name.error().text;
    return outcome;
  }

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    outcome.error = "no socket";
    return outcome;
  }
  // Ten seconds for each blocking read or write, not for the whole handshake.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    outcome.error = "connection refused";
    return outcome;
  }

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx));
  if (!ssl) {
    ::close(fd);
    outcome.error = error_text();
    return outcome;
  }
  if (auto prepared = kivo_core::tls::prepare_connection(ssl.get(), *name); !prepared) {
    ::close(fd);
    outcome.error = prepared.error().text;
    return outcome;
  }
  SSL_set_fd(ssl.get(), fd);
  if (SSL_connect(ssl.get()) == 1) {
    outcome.connected = true;
    outcome.protocol = SSL_get_version(ssl.get());
    // Sends close_notify without waiting for the peer's.
    SSL_shutdown(ssl.get());
  } else {
    outcome.error = error_text();
  }
  // SSL_set_fd leaves the descriptor ours to close, so free its user first.
  ssl.reset();
  ::close(fd);
  return outcome;
}

}  // namespace kivo_testing
