// Sessions through a proxy: a real SOCKS5 proxy (microsocks) in front of the scripted server, in
// the clear and with TLS over the tunnel, and a scripted proxy whose refusals end the session
// with their sentences, final or not.
#include "testing/session_harness.hpp"

#include "credentials/proxy_password.hpp"
#include "proxy/proxy.hpp"
#include "testing/daemon.hpp"
#include "testing/fake_proxy.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace std::chrono_literals;
using namespace session_harness;

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::shared_ptr<const proxy::Proxy> socks5_proxy(std::uint16_t port, std::string username = "",
                                                 std::string_view password = "") {
  std::optional<ProxyPassword> secret;
  if (!password.empty()) secret = *ProxyPassword::create(SecretBuffer(password));
  auto made = proxy::Proxy::create(proxy::ProxySettings{proxy::ProxyKind::socks5, "127.0.0.1", port, std::move(username)},
                                   std::move(secret));
  if (!made || !*made) throw std::runtime_error("no proxy");
  return std::make_shared<const proxy::Proxy>(std::move(**made));
}

// Registration without capabilities, the welcome, then the server says goodbye.
std::vector<Step> registers_then_leaves() { return registered("", {send("ERROR :bye"), expect_closed()}); }

const std::string kLeft = "connectionLost: The server closed the connection: bye";

}  // namespace

TEST(ProxySession, RegistersThroughMicrosocks) {
  const auto program = find_program("microsocks");
  if (!program) GTEST_SKIP() << "microsocks is not installed";
  RunFolder dir;
  auto daemon = Daemon::start_on_free_port([&](std::uint16_t port) {
    return Daemon::Options{"microsocks",
                           {*program, "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "msuser", "-P", "mspass"},
                           dir.path(), dir.file("microsocks.log")};
  });
  ASSERT_TRUE(daemon) << daemon.error();

  {  // In the clear, the server named for the proxy to resolve, on every address of the name.
    FakeIrcServer server(FakeIrcServer::Options{.host = "localhost"});
    server.add_connection(registers_then_leaves());
    Harness h;
    ConnectionConfig c = Harness::config(server.port(), "localhost");
    c.proxy = socks5_proxy(daemon->port(), "msuser", "mspass");
    EXPECT_EQ(h.run(std::move(c)), (std::vector<std::string>{"connected", kLeft}));
    EXPECT_EQ(server.finish(), kNoFailures);
  }
  {  // TLS over the tunnel, the certificate checked against the given root.
    TestCa ca;
    const Minted leaf = ca.leaf("127.0.0.1");
    FakeIrcServer server(FakeIrcServer::Options{identity_of(leaf), {}, 5000ms});
    server.add_connection(registers_then_leaves());
    Harness h;
    ConnectionConfig c = h.config(server.port());
    c.tls = true;
    c.extra_roots = tls::ExtraRoots{{ca.root().der}};
    c.proxy = socks5_proxy(daemon->port(), "msuser", "mspass");
    EXPECT_EQ(h.run(std::move(c)), (std::vector<std::string>{"connected", kLeft}));
    EXPECT_EQ(server.finish(), kNoFailures);
  }
  {  // TLS over the tunnel to an untrusted certificate: refused like a direct link.
    TestCa ca;
    const Minted leaf = ca.self_signed("127.0.0.1");
    FakeIrcServer server(FakeIrcServer::Options{identity_of(leaf), {}, 5000ms});
    server.add_connection({handshake_fails()});
    Harness h;
    ConnectionConfig c = h.config(server.port());
    c.tls = true;
    c.proxy = socks5_proxy(daemon->port(), "msuser", "mspass");
    const auto seen = h.run(std::move(c));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "untrustedCertificate: " + leaf.fingerprint +
                           " It is not signed by a certificate authority this computer trusts.");
    EXPECT_EQ(seen[1].rfind("disconnected: ", 0), 0u) << seen[1];
    EXPECT_EQ(server.finish(), kNoFailures);
  }
}

TEST(ProxySession, ProxyFailureIsTheFinalEvent) {
  // SOCKS5 for irc.example:6667 without a login.
  const std::string greeting = bytes({5, 1, 0});
  const std::string request = bytes({5, 1, 0, 3, 11}) + "irc.example" + bytes({0x1A, 0x0B});
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // after the greeting; the request is read after the first
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"not allowed", {bytes({5, 0}), bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})},
       "disconnected: The proxy could not reach the server: not allowed by the proxy."},
      {"connection refused", {bytes({5, 0}), bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},
       "connectionLost: The proxy could not reach the server: connection refused."},
      {"login required", {bytes({5, 0xFF})}, "disconnected: The proxy requires a username and password."},
      {"garbage", {bytes({'H', 'T'})}, "connectionLost: The proxy closed the connection or sent an invalid reply."},
  };
  for (const Case& c : cases) {
    Harness h;
    FakeProxy peer(h.context.get_executor());
    peer.expect(greeting).send(c.replies[0]);
    if (c.replies.size() > 1) peer.expect(request).send(c.replies[1]);
    peer.start();
    ConnectionConfig config = Harness::config(6667, "irc.example");
    config.proxy = socks5_proxy(peer.port());
    EXPECT_EQ(h.run(std::move(config)), (std::vector<std::string>{c.expected})) << c.name;
    EXPECT_EQ(peer.failures(), std::vector<std::string>{}) << c.name;
  }

  // Nobody at the proxy's address: worth another attempt.
  Harness h;
  const std::uint16_t port = closed_port();
  ConnectionConfig config = Harness::config(6667, "irc.example");
  config.proxy = socks5_proxy(port);
  EXPECT_EQ(h.run(std::move(config)), (std::vector<std::string>{"connectionLost: Could not reach the proxy at 127.0.0.1:" +
                                                                std::to_string(port) + "."}));
}
