// WebSocket over TLS: the client configuration of a session (our verifier, the test authority as
// an extra root) under a Beast server behind TLS.
#include "websocket/upgrade.hpp"

#include "testing/async_test.hpp"
#include "testing/test_ca.hpp"
#include "tls/client_config.hpp"
#include "tls/extra_roots.hpp"
#include "tls/server_name.hpp"
#include "tls/verifier.hpp"
#include "ws_test_server.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace tls = kivo_core::tls;
namespace websocket = kivo_core::websocket;
using boost::system::error_code;
using kivo_core::Result;
using kivo_core::runtime::Stream;
using kivo_testing::run_async;
using namespace std::chrono_literals;

// TCP to the server, our TLS handshake for 127.0.0.1 trusting `root_file`, then the upgrade.
asio::awaitable<Result<Stream, websocket::UpgradeError>> connect_secure(std::uint16_t port, const std::string& root_file,
                                                                         std::optional<tls::Rejected>& rejected) {
  const auto executor = co_await asio::this_coro::executor;
  // If the root file can't be read, the failure is recorded and an empty set is used, so the rest
  // still runs without dereferencing a missing value.
  auto roots = tls::ExtraRoots::from_file(root_file);
  EXPECT_TRUE(roots.has_value());
  auto verifier = tls::platform_verifier(roots ? *roots : tls::ExtraRoots{});
  EXPECT_TRUE(verifier.has_value());
  auto pinned = tls::Pinned::make(*verifier, {}, false);
  auto client = tls::tls_client_config(pinned, std::nullopt);
  EXPECT_TRUE(client.has_value());
  // `release()` gives up the native context and the asio wrapper takes ownership, so it is freed
  // once. An SSL object holds its own reference to its context, which is why the returned stream
  // can outlive this local.
  asio::ssl::context context(client->config.release());

  asio::ip::tcp::socket socket(executor);
  co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  kivo_core::runtime::TlsSocket secure(std::move(socket), context);
  const auto name = tls::server_name("127.0.0.1");
  // The connection is prepared for the server's name before the handshake starts, because the
  // certificate is checked during it.
  EXPECT_TRUE(tls::prepare_connection(secure.native_handle(), *name).has_value());
  auto [ec] = co_await secure.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  // The handshake reports through a tuple and doesn't throw, so a rejection can be collected here
  // before the early return. Afterwards the caller has both the error and the details of the
  // certificate that was turned down.
  rejected = pinned.take_rejected();
  // Wrapping the TLS error gives the caller one error type, whether the handshake or the upgrade
  // failed.
  if (ec) co_return websocket::UpgradeError(ec);
  co_return co_await websocket::upgrade(std::move(secure), "127.0.0.1", port, "/irc", {.close = 500ms});
}

TEST(WebSocketTls, LinesBothWaysAndACleanClose) {
  kivo_testing::TestCa ca;
  const auto leaf = ca.leaf("127.0.0.1");
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    // The chain is one PEM text with the leaf first and the root after it, the order OpenSSL
    // expects.
    ws_test::TlsServer server(ex, {leaf.certificate_pem + ca.root().certificate_pem, leaf.key_pem});
    std::vector<ws_test::Message> received;
    error_code end;
    server.serve({.protocol = "binary.ircv3.net"}, [&](ws_test::TlsServerSocket& ws) -> asio::awaitable<void> {
      co_await ws_test::send_message(ws, ":irc.test 001 kivo :Welcome", true);
      for (;;) {
        // `end` is rewritten by every read, so it keeps the code of the one that ended the loop.
        auto m = co_await ws_test::read_message(ws, &end);
        if (!m) co_return;
        received.push_back(*m);
      }
    });
    std::optional<tls::Rejected> rejected;
    auto link = co_await connect_secure(server.port(), ca.root().certificate_path.string(), rejected);
    EXPECT_FALSE(rejected.has_value()) << rejected->reason;
    EXPECT_TRUE(link.has_value()) << link.error().display();
    if (!link) co_return;
    auto [in, out] = std::move(*link).split();
    // ":irc.test 001 kivo :Welcome" is 27 bytes; the CR LF added for a message without a line
    // ending makes 29.
    std::string welcome(29, '\0');
    co_await asio::async_read(in, asio::buffer(welcome), asio::use_awaitable);
    EXPECT_EQ(welcome, ":irc.test 001 kivo :Welcome\r\n");
    // Both lines go out in a single write and must still arrive as two messages, each without its
    // CR LF.
    const std::string lines = "JOIN #a\r\nPRIVMSG #a :hi\r\n";
    co_await asio::async_write(out, asio::buffer(lines), asio::use_awaitable);
    co_await out.async_shutdown(asio::use_awaitable);
    // The pump closes the link after our end of stream; the session reads end of stream.
    char rest[16];
    // The code is checked for exactly `eof`: leftover data would give success, and a TLS stream
    // cut short would give a different error, so either one fails the test.
    auto [ec, n] = co_await in.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(server.seen().target, "/irc");
    EXPECT_EQ(received.size(), 2u);
    if (received.size() != 2) co_return;
    EXPECT_EQ(received[0].payload, "JOIN #a");
    EXPECT_EQ(received[1].payload, "PRIVMSG #a :hi");
    EXPECT_TRUE(received[1].binary);
    EXPECT_EQ(end, boost::beast::websocket::error::closed);  // a clean close
  });
}

// The server presents a self-signed certificate while the client adds only the test authority as a
// root, so nothing vouches for it. The client must fail in the handshake, before an HTTP request
// is sent.
TEST(WebSocketTls, UntrustedServerIsRefusedBeforeTheUpgrade) {
  kivo_testing::TestCa ca;
  const auto self_signed = ca.self_signed("127.0.0.1");
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    ws_test::TlsServer server(ex, {self_signed.certificate_pem, self_signed.key_pem});
    server.serve({.protocol = "binary.ircv3.net"});
    std::optional<tls::Rejected> rejected;
    auto link = co_await connect_secure(server.port(), ca.root().certificate_path.string(), rejected);
    EXPECT_FALSE(link.has_value());
    EXPECT_TRUE(rejected.has_value());
    if (rejected) {
      // The rejection must describe the very certificate the server presented, which comparing
      // fingerprints proves.
      EXPECT_EQ(rejected->fingerprint, self_signed.fingerprint);
    }
    // The server sets this flag only after accepting a WebSocket, so false means that the exchange
    // never got that far.
    EXPECT_FALSE(server.seen().upgraded);
  });
}

}  // namespace
