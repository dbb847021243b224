// A whole session over WebSocket: a Beast server in the test relays between WebSocket messages
// and the scripted IRC server's lines, plain or behind TLS.
#include "testing/session_harness.hpp"

#include "tls/extra_roots.hpp"
#include "ws_test_server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
namespace asio = boost::asio;
using namespace session_harness;

namespace {

// Each message from the session goes to the IRC server as a line; each line from the server
// comes back as one message. Either side's end is passed on.
template <class Layer>
asio::awaitable<void> relay(ws_test::BasicServerSocket<Layer>& ws, std::uint16_t irc_port, bool binary) {
  using namespace asio::experimental::awaitable_operators;
  asio::ip::tcp::socket irc(co_await asio::this_coro::executor);
  auto [connect_error] =
      co_await irc.async_connect({asio::ip::address_v4::loopback(), irc_port}, asio::as_tuple(asio::use_awaitable));
  if (connect_error) co_return;
  auto to_irc = [&]() -> asio::awaitable<void> {
    while (auto message = co_await ws_test::read_message(ws)) {
      const std::string line = message->payload + "\r\n";
      auto [ec, n] = co_await asio::async_write(irc, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
    }
    boost::system::error_code ignored;
    irc.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  };
  auto to_session = [&]() -> asio::awaitable<void> {
    std::string pending;
    char chunk[4096];
    for (;;) {
      auto [ec, n] = co_await irc.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      pending.append(chunk, n);
      for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
        std::string line = pending.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, lf + 1);
        if (co_await ws_test::send_message(ws, std::move(line), binary)) co_return;
      }
      if (ec) break;
    }
    co_await ws.async_close(boost::beast::websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
  };
  co_await (to_irc() && to_session());
}

// The session's settings for a WebSocket server on `port` at `path`.
ConnectionConfig websocket_config(std::uint16_t port, std::string path) {
  ConnectionConfig c = Harness::config(port);
  c.websocket_path = std::move(path);
  return c;
}

// Registration with a listing that names a strict-transport-security policy, the welcome, then
// the server's farewell. Over WebSocket the policy neither upgrades nor is stored.
std::vector<Step> registration_then_farewell() {
  return {expect("CAP LS 302"),
          expect("NICK kivo"),
          expect("USER kivo 0 * :Kivo"),
          send(":irc.test CAP * LS :sts=port=6697,duration=300"),
          expect("CAP END"),
          send(":irc.test 001 kivo :Welcome"),
          expect("WHO kivo"),
          send("ERROR :Closing link (bye)"),
          expect_closed()};
}

const std::vector<std::string> kRegisteredThenClosed = {
    "connected", "connectionLost: The server closed the connection: Closing link (bye)"};

std::shared_ptr<const StsCallback> counting(std::shared_ptr<std::atomic<int>> calls) {
  return std::make_shared<const StsCallback>([calls](std::uint16_t, std::uint64_t) { ++*calls; });
}

}  // namespace

TEST(SessionOverWebSocket, RegistersThroughTheRelayInEitherMode) {
  for (const char* protocol : {"binary.ircv3.net", "text.ircv3.net"}) {
    SCOPED_TRACE(protocol);
    FakeIrcServer irc;
    irc.add_connection(registration_then_farewell());
    Harness h;
    ws_test::Server server(h.context.get_executor());
    const bool binary = std::string(protocol) == "binary.ircv3.net";
    server.serve({.protocol = protocol}, [&](ws_test::ServerSocket& ws) { return relay(ws, irc.port(), binary); });
    auto calls = std::make_shared<std::atomic<int>>(0);
    ConnectionConfig c = websocket_config(server.port(), "/irc?net=test");
    c.sts_callback = counting(calls);
    EXPECT_EQ(h.run(std::move(c)), kRegisteredThenClosed);
    EXPECT_EQ(irc.finish(), kNoFailures);
    EXPECT_EQ(server.seen().target, "/irc?net=test");
    EXPECT_EQ(calls->load(), 0);
  }
}

TEST(SessionOverWebSocket, SecureLinkRegistersWithoutStoringThePolicy) {
  TestCa ca;
  const auto leaf = ca.leaf("127.0.0.1");
  FakeIrcServer irc;
  irc.add_connection(registration_then_farewell());
  Harness h;
  ws_test::TlsServer server(h.context.get_executor(), {leaf.certificate_pem + ca.root().certificate_pem, leaf.key_pem});
  server.serve({.protocol = "binary.ircv3.net"},
               [&](ws_test::TlsServerSocket& ws) { return relay(ws, irc.port(), true); });
  auto roots = tls::ExtraRoots::from_file(ca.root().certificate_path.string());
  ASSERT_TRUE(roots) << roots.error().text;
  auto calls = std::make_shared<std::atomic<int>>(0);
  ConnectionConfig c = websocket_config(server.port(), "/");
  c.tls = true;
  c.extra_roots = *roots;
  c.sts_callback = counting(calls);
  EXPECT_EQ(h.run(std::move(c)), kRegisteredThenClosed);
  EXPECT_EQ(irc.finish(), kNoFailures);
  EXPECT_EQ(calls->load(), 0);  // a verified link, but under a WebSocket path
}

TEST(SessionOverWebSocket, RefusedUpgradeEndsTheSessionByItsClass) {
  struct Case {
    ws_test::Answer answer;
    std::string last;
  };
  const Case cases[] = {
      {{.refuse_status = 404}, "disconnected: The server refused the WebSocket connection (HTTP 404)."},
      {{.refuse_status = 503}, "connectionLost: The server refused the WebSocket connection (HTTP 503)."},
      {{}, "disconnected: The server does not offer IRC over WebSocket (no IRCv3 subprotocol accepted)."},
  };
  for (const Case& c : cases) {
    Harness h;
    ws_test::Server server(h.context.get_executor());
    server.serve(c.answer);
    EXPECT_EQ(h.run(websocket_config(server.port(), "/")), std::vector<std::string>{c.last});
  }
}

TEST(SessionOverWebSocket, StalledUpgradeEndsAtItsLimit) {
  Harness h;
  h.limits.websocket_upgrade = std::chrono::milliseconds(100);
  ws_test::Server server(h.context.get_executor());
  server.serve({.stall = true});
  EXPECT_EQ(h.run(websocket_config(server.port(), "/")),
            std::vector<std::string>{"connectionLost: Connection failed or closed (deadline has elapsed). Check the "
                                     "server settings and try again."});
}
