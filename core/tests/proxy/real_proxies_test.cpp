// The proxy paths against real proxies on loopback (microsocks, Dante, tinyproxy), each started
// by the test: an IRC line goes through the tunnel to the scripted server and its answer comes
// back, and the proxies' own refusals give our sentences.
#include "proxy/connect.hpp"

#include "password.hpp"
#include "runtime/timeout.hpp"
#include "testing/async_test.hpp"
#include "testing/daemon.hpp"
#include "testing/fake_irc_server.hpp"
#include "testing/fake_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kivo_core::proxy {
namespace {

namespace asio = boost::asio;
using kivo_testing::Daemon;
using kivo_testing::FakeIrcServer;
using kivo_testing::RunFolder;
using E = ProxyError::Kind;
using namespace std::chrono_literals;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
const std::vector<std::string> kNoFailures;

Proxy make_proxy(ProxyKind kind, std::uint16_t port, std::string username = "", std::string_view password = "") {
  std::optional<ProxyPassword> secret;
  if (!password.empty()) secret = testing::password_of(password);
  auto proxy = Proxy::create(ProxySettings{kind, "127.0.0.1", port, std::move(username)}, std::move(secret));
  if (!proxy || !*proxy) throw std::runtime_error("no proxy");
  return std::move(**proxy);
}

// What happened on one connection through the proxy: its error, or the server's answer to our
// line.
struct Outcome {
  std::optional<ConnectError> error;
  std::string answer;
};

asio::awaitable<Outcome> say_through(Proxy proxy, std::string host, std::uint16_t port, std::string line) {
  Outcome out;
  auto socket = co_await connect(std::move(proxy), std::move(host), port, Limits{5s, 10s});
  if (!socket) {
    out.error = socket.error();
    co_return out;
  }
  line += "\r\n";
  auto [write_error, written] = co_await asio::async_write(*socket, asio::buffer(line), use_tuple);
  (void)written;
  EXPECT_FALSE(write_error) << write_error.message();
  auto read_line = [](Socket& s, std::string& into) -> asio::awaitable<boost::system::error_code> {
    auto [ec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(into), "\r\n", use_tuple);
    (void)n;
    co_return ec;
  };
  auto read = co_await runtime::with_timeout(5s, read_line(*socket, out.answer));
  EXPECT_TRUE(read) << read.error().message();
  co_return out;
}

Outcome run(asio::awaitable<Outcome> op) {
  asio::io_context context;
  return kivo_testing::run_async(context, [&op](const asio::any_io_executor&) { return std::move(op); }, 30s);
}

// One PING through the proxy to the scripted server, whose PONG must come back whole. The server
// listens on every address `host` names, whichever the proxy picks.
void expect_round_trip(const Proxy& proxy, const std::string& host) {
  FakeIrcServer server(FakeIrcServer::Options{.host = host});
  server.add_connection({kivo_testing::expect("PING :through-the-proxy"),
                         kivo_testing::send(":irc.test PONG irc.test :through-the-proxy"),
                         kivo_testing::expect_closed()});
  const Outcome out = run(say_through(proxy, host, server.port(), "PING :through-the-proxy"));
  ASSERT_FALSE(out.error) << out.error->display();
  EXPECT_EQ(out.answer, ":irc.test PONG irc.test :through-the-proxy\r\n");
  EXPECT_EQ(server.finish(), kNoFailures);
}

// The proxy's answer to a connection that must fail before reaching any server.
std::string refusal(const Proxy& proxy, std::uint16_t port) {
  const Outcome out = run(say_through(proxy, "127.0.0.1", port, "PING :x"));
  if (!out.error) return "no error; the server said: " + out.answer;
  const ProxyError* e = out.error->proxy_error();
  if (e == nullptr) return "not a proxy error: " + out.error->display();
  return e->display() + (e->is_final() ? " (final)" : " (retryable)");
}

std::string program_or_empty(const char* name) { return kivo_testing::find_program(name).value_or(""); }

Daemon::Started start_microsocks(const std::string& program, const RunFolder& dir, std::vector<std::string> login) {
  return Daemon::start_on_free_port([&](std::uint16_t port) {
    std::vector<std::string> argv{program, "-i", "127.0.0.1", "-p", std::to_string(port)};
    argv.insert(argv.end(), login.begin(), login.end());
    return Daemon::Options{"microsocks", argv, dir.path(), dir.file("microsocks.log")};
  });
}

TEST(RealProxies, MicrosocksWithoutLogin) {
  const std::string program = program_or_empty("microsocks");
  if (program.empty()) GTEST_SKIP() << "microsocks is not installed";
  RunFolder dir;
  auto daemon = start_microsocks(program, dir, {});
  ASSERT_TRUE(daemon) << daemon.error();
  const std::uint16_t port = daemon->port();

  // The server's name goes to the proxy, which resolves it.
  expect_round_trip(make_proxy(ProxyKind::socks5, port), "localhost");
  // Tor's credentials are offered with method 0x02, which this proxy does not take.
  EXPECT_EQ(refusal(make_proxy(ProxyKind::tor, port), kivo_testing::closed_port()),
            "The proxy does not accept a username and password. (final)");
  // A server that is not there: the proxy's own reply code.
  EXPECT_EQ(refusal(make_proxy(ProxyKind::socks5, port), kivo_testing::closed_port()),
            "The proxy could not reach the server: connection refused. (retryable)");
}

TEST(RealProxies, MicrosocksWithLogin) {
  const std::string program = program_or_empty("microsocks");
  if (program.empty()) GTEST_SKIP() << "microsocks is not installed";
  RunFolder dir;
  auto daemon = start_microsocks(program, dir, {"-u", "msuser", "-P", "mspass"});
  ASSERT_TRUE(daemon) << daemon.error();
  const std::uint16_t port = daemon->port();

  expect_round_trip(make_proxy(ProxyKind::socks5, port, "msuser", "mspass"), "127.0.0.1");
  // And again: the login is asked every time (no whitelisting by address).
  expect_round_trip(make_proxy(ProxyKind::socks5, port, "msuser", "mspass"), "127.0.0.1");
  EXPECT_EQ(refusal(make_proxy(ProxyKind::socks5, port), kivo_testing::closed_port()),
            "The proxy requires a username and password. (final)");
  EXPECT_EQ(refusal(make_proxy(ProxyKind::socks5, port, "msuser", "wrong"), kivo_testing::closed_port()),
            "The proxy rejected the username or password. (final)");
}

// Dante's username method checks a real system account (getpwnam and the shadow file), so its
// login variant would need an account added to this machine; it is not tested here.
TEST(RealProxies, DanteWithoutLogin) {
  const std::string program = program_or_empty("danted");
  if (program.empty()) GTEST_SKIP() << "danted (dante-server) is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "danted needs root here (its configuration switches to nobody)";
  RunFolder dir;
  auto daemon = Daemon::start_on_free_port([&](std::uint16_t port) {
    const std::string config = dir.write("danted.conf", kivo_testing::render(R"(logoutput: stderr
internal: 127.0.0.1 port = @PORT@
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {
	from: 127.0.0.0/8 to: 0.0.0.0/0
	log: error
}
socks pass {
	from: 127.0.0.0/8 to: 0.0.0.0/0
	log: error
}
)", {{"PORT", std::to_string(port)}}));
    return Daemon::Options{"danted", {program, "-f", config, "-p", dir.file("danted.pid"), "-N", "1"}, dir.path(),
                           dir.file("danted.log")};
  });
  ASSERT_TRUE(daemon) << daemon.error();
  const std::uint16_t port = daemon->port();

  expect_round_trip(make_proxy(ProxyKind::socks5, port), "localhost");
  expect_round_trip(make_proxy(ProxyKind::socks5, port), "127.0.0.1");
  EXPECT_EQ(refusal(make_proxy(ProxyKind::socks5, port, "someone", "pw"), kivo_testing::closed_port()),
            "The proxy does not accept a username and password. (final)");
}

TEST(RealProxies, TinyproxyWithBasicAuth) {
  const std::string program = program_or_empty("tinyproxy");
  if (program.empty()) GTEST_SKIP() << "tinyproxy is not installed";
  RunFolder dir;
  // It writes its pid file after switching to nobody (when started as root).
  const std::string run_dir = dir.file("run");
  ASSERT_EQ(::mkdir(run_dir.c_str(), 0777), 0);
  ::chmod(run_dir.c_str(), 0777);
  auto daemon = Daemon::start_on_free_port([&](std::uint16_t port) {
    // No ConnectPort line: CONNECT is allowed to any port.
    const std::string config = dir.write("tinyproxy.conf", kivo_testing::render(R"(User nobody
Group nogroup
Port @PORT@
Listen 127.0.0.1
BindSame no
Timeout 600
LogLevel Info
PidFile "@DIR@/tinyproxy.pid"
MaxClients 100
Allow 127.0.0.1
DisableViaHeader Yes
BasicAuth proxyuser proxypass
)", {{"PORT", std::to_string(port)}, {"DIR", run_dir}}));
    return Daemon::Options{"tinyproxy", {program, "-d", "-c", config}, dir.path(), dir.file("tinyproxy.log")};
  });
  ASSERT_TRUE(daemon) << daemon.error();
  const std::uint16_t port = daemon->port();

  expect_round_trip(make_proxy(ProxyKind::http, port, "proxyuser", "proxypass"), "localhost");
  expect_round_trip(make_proxy(ProxyKind::http, port, "proxyuser", "proxypass"), "127.0.0.1");
  EXPECT_EQ(refusal(make_proxy(ProxyKind::http, port), kivo_testing::closed_port()),
            "The proxy requires a username and password. (final)");
  // tinyproxy answers wrong credentials with 401 rather than 407, which is not a login answer
  // of the CONNECT protocol: it stays a refusal with its status.
  EXPECT_EQ(refusal(make_proxy(ProxyKind::http, port, "proxyuser", "wrong"), kivo_testing::closed_port()),
            "The proxy could not reach the server: HTTP status 401. (retryable)");
}

}  // namespace
}  // namespace kivo_core::proxy
