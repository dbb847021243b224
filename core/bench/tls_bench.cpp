// A full TLS handshake of our client configuration (verification against an extra root, host
// name check) with an in-process server over loopback, for reference.

#include "testing/test_ca.hpp"
#include "testing/tls_handshake.hpp"
#include "tls/client_config.hpp"

#include <openssl/ssl.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace kivo_core;

// Accepts connections on 127.0.0.1 and completes a server handshake on each, one at a time.
class LoopbackServer {
 public:
  explicit LoopbackServer(const kivo_testing::Minted& certificate) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, certificate.certificate_path.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, certificate.key_path.c_str(), SSL_FILETYPE_PEM);
    // With no TLS 1.3 session tickets to send, the server writes nothing between its finished
    // handshake and the close notice, and no connection can resume an earlier one.
    SSL_CTX_set_num_tickets(ctx_, 0);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    // The zeroed address asked for port 0, so the kernel picked a free one; getsockname wrote it
    // back in network byte order.
    port_ = ntohs(address.sin_port);
    // Started last because serve() uses the context and the listener. A client that connects
    // before the thread reaches accept4 waits in the listen backlog.
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    // Set before the shutdown that wakes a blocked accept4, so the loop sees it on its next test.
    // The descriptor and the context are released only after the join, since the thread uses both.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // One call sends the close notice without waiting for the peer's. After a failed handshake
      // it must not be called.
      if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
      // SSL_set_fd leaves the descriptor with the caller, so it is closed separately.
      SSL_free(ssl);
      ::close(fd);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void BM_TlsHandshakeLoopback(benchmark::State& state) {
  // A write to a socket the peer has already closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  kivo_testing::TestCa ca;
  const kivo_testing::Minted leaf = ca.leaf("irc.test");
  LoopbackServer server(leaf);

  auto verifier = tls::platform_verifier(tls::ExtraRoots{{ca.root().der}});
  if (!verifier) {
    state.SkipWithError(verifier.error().text.c_str());
    return;
  }
  auto client = tls::tls_client_config(tls::Pinned::make(*verifier, {}, false), std::nullopt);
  if (!client) {
    state.SkipWithError(client.error().text.c_str());
    return;
  }
  for (auto _ : state) {
    // The name must match the one the leaf was issued for, as the connection itself goes to
    // loopback.
    const auto outcome = kivo_testing::blocking_handshake(client->config.native_handle(), "irc.test", server.port());
    if (!outcome.connected) {
      state.SkipWithError(outcome.error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TlsHandshakeLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace
