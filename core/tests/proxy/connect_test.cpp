/*
 * Checks connect() end to end over loopback sockets, directly and through SOCKS5, Tor and HTTP
 * proxies. A test creates an io_context, gives a FakeProxy on that context a script of bytes to
 * expect and send, starts it, and then runs talk() on the same context so that client and peer
 * advance together. talk() turns the connection into an Outcome, which holds either the error or
 * the bytes that came through the tunnel. The failure cases are rows of two tables that share one
 * test body; the error a row expects also decides which time limit that body uses.
 */
#include "proxy/connect.hpp"

#include "password.hpp"
#include "runtime/errors.hpp"
#include "testing/async_test.hpp"
#include "testing/fake_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kivo_core::proxy {
namespace {

namespace asio = boost::asio;
using kivo_testing::FakeProxy;
using E = ProxyError::Kind;
using namespace std::chrono_literals;

// Errors come back as a value beside the byte count instead of being thrown, so talk() can still
// report a read that ended early.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Taking ints lets callers list values such as 0xFF, which would be a narrowing error for a signed
// char in braces. The result is a std::string because it keeps zero bytes, which a C string would
// cut off.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Runs `op` and, with it, whatever else the context has to do (the fake peers).
template <class T>
T run(asio::io_context& context, asio::awaitable<T> op) {
  // An awaitable can only be moved, so the callable gives `op` away and must be called just once.
  // Capturing by reference is enough because `op` lives in this frame until run_async returns.
  return kivo_testing::run_async(context, [&op](const asio::any_io_executor&) { return std::move(op); });
}

// When `error` is set nothing was read, so `from_server` is empty.
struct Outcome {
  std::optional<ConnectError> error;
  std::string from_server;  // the bytes read right after connecting
};

// Connects, reads `read_count` bytes from the server and writes `to_server` to it.
asio::awaitable<Outcome> talk(std::optional<Proxy> proxy, std::string host, std::uint16_t port, Limits limits,
                              std::size_t read_count, std::string to_server) {
  // The body first runs when run() awaits it, so the parameters are taken by value and live in the
  // coroutine frame.
  Outcome out;
  auto socket = co_await connect(std::move(proxy), std::move(host), port, limits);
  if (!socket) {
    out.error = socket.error();
    co_return out;
  }
  out.from_server.resize(read_count);
  // async_read completes when the buffer is full or an error occurs. With a `read_count` of 0 it
  // completes at once, which suits tests that only care about connecting.
  auto [ec, n] = co_await asio::async_read(*socket, asio::buffer(out.from_server), use_tuple);
  // Cuts off the unread tail, so a server that closes early shows up as a shorter string and not
  // as padding with zero bytes.
  out.from_server.resize(n);
  // The result of the write is dropped; whether the bytes arrived is judged by the peer's script.
  // Writing after a failed read is skipped.
  if (!ec && !to_server.empty()) co_await asio::async_write(*socket, asio::buffer(to_server), use_tuple);
  co_return out;
}

// Builds a proxy through the same Proxy::create that checks settings. A user name brings the fixed
// password "pw" with it, which login_message relies on; without a user name no password is passed.
Proxy make_proxy(ProxyKind kind, std::uint16_t port, std::string username = "", const char* host = "127.0.0.1") {
  std::optional<ProxyPassword> password;
  if (!username.empty()) password = testing::password_of("pw");
  auto proxy = Proxy::create(ProxySettings{kind, host, port, std::move(username)}, std::move(password));
  // create() returns a result that wraps an optional, so both layers must hold something before
  // the double dereference below.
  if (!proxy || !*proxy) throw std::runtime_error("no proxy");
  return std::move(**proxy);
}

// SOCKS5 request: version 5, command 1 (connect), a reserved 0, address type 3 (a name), then the
// name's length, 11. The port follows in network order: 0x1A0B is 26 * 256 + 11 = 6667. Sending
// the name leaves its resolution to the proxy.
const std::string connect_request = bytes({5, 1, 0, 3, 11}) + "irc.example" + bytes({0x1A, 0x0B});
const std::string bound_ipv4 = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});
// Login message: version 1, then the user name and the password, each preceded by its length. It
// matches what make_proxy sets up for "alice".
const std::string login_message = bytes({1, 5}) + "alice" + bytes({2}) + "pw";

TEST(DirectConnect, ReachesTheServerByAddressAndByName) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    asio::io_context context;
    FakeProxy server(context.get_executor());
    const std::string notice = ":irc.example NOTICE * :hi\r\n";
    // The server speaks first and then waits, the same order as in talk(). Had the script begun
    // with expect, both sides would wait for each other.
    server.send(notice).expect("NICK a\r\n").start();
    auto out = run(context, talk(std::nullopt, host, server.port(), {}, notice.size(), "NICK a\r\n"));
    ASSERT_FALSE(out.error) << out.error->display();
    EXPECT_EQ(out.from_server, notice);
    EXPECT_TRUE(server.finished());
    EXPECT_EQ(server.failures(), std::vector<std::string>{});
  }
}

TEST(DirectConnect, RefusalIsTheIoError) {
  asio::io_context context;
  auto out = run(context, talk(std::nullopt, "127.0.0.1", kivo_testing::closed_port(), {}, 0, ""));
  ASSERT_TRUE(out.error);
  ASSERT_NE(out.error->io_error(), nullptr);
  // Without a proxy the system's own error must come through as an io_error, not wrapped as a
  // proxy error.
  EXPECT_EQ(*out.error->io_error(), asio::error::connection_refused);
}

TEST(DirectConnect, TimeLimitIsTheDeadlineError) {
  // A listener with a full accept queue drops further connection attempts, which then hang.
  asio::io_context context;
  // Port 0 lets the system choose a free port, read back below. This constructor already listens
  // with a default backlog, so the listen(0) that follows is what shrinks the queue.
  asio::ip::tcp::acceptor full(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), true);
  full.listen(0);
  const std::uint16_t port = full.local_endpoint().port();
  // Started on a context that never runs: each attempt begins at once and is never waited for.
  // The first fills the queue; the others hang as ours will.
  asio::io_context idle;
  // Declared after `idle` so the sockets are destroyed before their context. They must stay open
  // for the whole test, since closing them could free the queue.
  std::vector<asio::ip::tcp::socket> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.emplace_back(idle);
    waiting.back().async_connect(full.local_endpoint(), [](boost::system::error_code) {});
  }
  const auto start = std::chrono::steady_clock::now();
  // The first limit bounds the connecting and the second the proxy handshake, so here the 200ms
  // ends the attempt.
  auto out = run(context, talk(std::nullopt, "127.0.0.1", port, Limits{200ms, 1s}, 0, ""));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->display(), "deadline has elapsed");
  EXPECT_EQ(*out.error->io_error(), runtime::RuntimeError::DeadlineElapsed);
  // A wide margin over 200ms for slow machines, yet enough to show that the attempt did not wait
  // for the system's own connect timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Through a proxy the same wait means the proxy is unreachable.
  auto proxied = run(context, talk(make_proxy(ProxyKind::socks5, port), "irc.example", 6667, Limits{200ms, 1s}, 0, ""));
  ASSERT_TRUE(proxied.error);
  ASSERT_NE(proxied.error->proxy_error(), nullptr);
  // The address named is the proxy's own, not irc.example, because the handshake never began.
  EXPECT_EQ(*proxied.error->proxy_error(), ProxyError::unreachable("127.0.0.1:" + std::to_string(port), false));
}

TEST(ProxyConnect, UnreachableProxyNamesItsAddress) {
  asio::io_context context;
  const std::uint16_t v4 = kivo_testing::closed_port();
  const std::uint16_t v6 = kivo_testing::closed_port("::1");
  struct Case {
    Proxy proxy;
    std::string text;
  };
  // The SOCKS5 row gives its host with spaces and brackets, and the message must still read
  // [::1]:port with a single pair of brackets. Tor has its own wording, while SOCKS5 and HTTP
  // share one.
  const Case cases[] = {
      {make_proxy(ProxyKind::tor, v4, "", ""),
       "Could not reach Tor at 127.0.0.1:" + std::to_string(v4) + ". Start Tor and try again."},
      {make_proxy(ProxyKind::socks5, v6, "", " [::1] "), "Could not reach the proxy at [::1]:" + std::to_string(v6) + "."},
      {make_proxy(ProxyKind::http, v4, "alice"), "Could not reach the proxy at 127.0.0.1:" + std::to_string(v4) + "."},
  };
  for (const Case& c : cases) {
    auto out = run(context, talk(c.proxy, "irc.example", 6667, {}, 0, ""));
    ASSERT_TRUE(out.error);
    ASSERT_NE(out.error->proxy_error(), nullptr);
    EXPECT_EQ(out.error->display(), c.text);
    // The Tor text itself asks the user to try again, so the error must not count as final.
    EXPECT_FALSE(out.error->proxy_error()->is_final());
  }
}

// With a user name the client offers only method 2, the password login. The proxy picks it,
// accepts the login with {1, 0} and answers the request with ten bytes. What follows them belongs
// to the server.
TEST(ProxyConnect, Socks5TunnelCarriesTheServerBytesUntouched) {
  asio::io_context context;
  FakeProxy proxy(context.get_executor());
  // The reply and the server's first line arrive in one piece; the handshake must leave the line.
  proxy.expect(bytes({5, 1, 2}))
      .send(bytes({5, 2}))
      .expect(login_message)
      .send(bytes({1, 0}))
      .expect(connect_request)
      .send(bound_ipv4 + "PING :x\r\n")
      .expect("PONG :x\r\n")
      .start();
  // "PING :x\r\n" is 9 bytes. If the handshake had swallowed some of them, this read would come up
  // short or wait for more.
  auto out = run(context, talk(make_proxy(ProxyKind::socks5, proxy.port(), "alice"), "irc.example", 6667, {}, 9,
                               "PONG :x\r\n"));
  ASSERT_FALSE(out.error) << out.error->display();
  EXPECT_EQ(out.from_server, "PING :x\r\n");
  EXPECT_TRUE(proxy.finished());
  EXPECT_EQ(proxy.failures(), std::vector<std::string>{});
}

TEST(ProxyConnect, HttpTunnelCarriesTheServerBytesUntouched) {
  asio::io_context context;
  // Listens on the IPv6 loopback, so make_proxy gets the same host below.
  FakeProxy proxy(context.get_executor(), "::1");
  proxy
      .expect("CONNECT irc.example:6697 HTTP/1.1\r\nHost: irc.example:6697\r\n"
              "Proxy-Authorization: Basic YWxpY2U6cHc=\r\n\r\n")
      .send("HTTP/1.0 200 OK\n\nPING :x\r\n")
      .expect("PONG :x\r\n")
      .start();
  // The reply ends its lines with bare line feeds and the server's 9 bytes follow the blank line
  // directly, so the handshake has to stop at exactly that point.
  auto out = run(context, talk(make_proxy(ProxyKind::http, proxy.port(), "alice", "::1"), "irc.example", 6697, {}, 9,
                               "PONG :x\r\n"));
  ASSERT_FALSE(out.error) << out.error->display();
  EXPECT_EQ(out.from_server, "PING :x\r\n");
  EXPECT_EQ(proxy.failures(), std::vector<std::string>{});
}

TEST(ProxyConnect, TorOffersFreshRandomCredentials) {
  // Two proxies prepared from the same settings log in as "kivo", each with its own password.
  const auto login_offered = []() {
    asio::io_context context;
    FakeProxy proxy(context.get_executor());
    // The login is 39 bytes: version, length 4, "kivo", length 32 and 32 password characters, or 1
    // + 1 + 4 + 1 + 32. It is taken without comparison because the password is not known
    // beforehand.
    proxy.expect(bytes({5, 1, 2})).send(bytes({5, 2})).take(39).send(bytes({1, 0}));
    proxy.expect(connect_request).send(bound_ipv4).start();
    auto out = run(context, talk(make_proxy(ProxyKind::tor, proxy.port()), "irc.example", 6667, {}, 0, ""));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // string.
    EXPECT_FALSE(out.error);
    EXPECT_EQ(proxy.failures(), std::vector<std::string>{});
    // Skips the 3 bytes of the greeting, which leaves just the login.
    return proxy.received().substr(3, 39);
  };
  const std::string first = login_offered();
  const std::string second = login_offered();
  for (const std::string& login : {first, second}) {
    // Must stop here on a wrong size, since substr(7) throws on a string shorter than 7.
    ASSERT_EQ(login.size(), 39u);
    EXPECT_EQ(login.substr(0, 7), bytes({1, 4}) + "kivo" + bytes({32}));
    EXPECT_EQ(login.substr(7).find_first_not_of("0123456789abcdef"), std::string::npos) << login;
  }
  EXPECT_NE(first.substr(7), second.substr(7));
}

// One failure: how the client is set up, what the proxy does, and the error that must result.
// `script` only queues steps; the test body calls start().
struct FailCase {
  const char* name;
  ProxyKind kind;
  const char* username;
  std::string host;
  std::function<void(FakeProxy&)> script;
  ProxyError error;
};

// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the object's raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ProxyFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(ProxyFailure, EndsWithTheProxyErrorInTime) {
  const FailCase& c = GetParam();
  asio::io_context context;
  FakeProxy proxy(context.get_executor());
  c.script(proxy);
  proxy.start();
  // A short handshake limit where it is what the case is about; elsewhere room for a slow
  // machine, since the HTTP reply is read one byte at a time.
  const bool stalls = c.error.kind == E::TimedOut;
  const Limits limits{5s, stalls ? 300ms : 10s};
  const auto start = std::chrono::steady_clock::now();
  auto out = run(context, talk(make_proxy(c.kind, proxy.port(), c.username), c.host, 6667, limits, 0, ""));
  // Only the 300ms handshake limit can end a stalled case this early, as the connect limit alone
  // is 5s.
  if (stalls) {
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  ASSERT_TRUE(out.error);
  // If the failure came back as an io_error instead, its text is printed here.
  ASSERT_NE(out.error->proxy_error(), nullptr) << out.error->display();
  EXPECT_EQ(*out.error->proxy_error(), c.error);
  EXPECT_EQ(out.error->display(), c.error.display());
  EXPECT_EQ(proxy.failures(), std::vector<std::string>{});
  // The host is refused before the first byte is sent, so the proxy sees a connection that carries
  // nothing, not even a greeting.
  if (c.error.kind == E::HostTooLong) {
    EXPECT_TRUE(proxy.finished());
    EXPECT_EQ(proxy.received(), "");
  }
}

// One more than 255, the largest length that fits in the request's single length byte.
const std::string long_host(256, 'h');
// Offers one method, 0, meaning no login. login_greeting offers only method 2, so a proxy that
// wants no login cannot silently ignore the user name.
const std::string greeting = bytes({5, 1, 0});
const std::string login_greeting = bytes({5, 1, 2});
const std::string request_6667 = bytes({5, 1, 0, 3, 11}) + "irc.example" + bytes({0x1A, 0x0B});
// Without a user name there is no Proxy-Authorization line.
const std::string http_request = "CONNECT irc.example:6667 HTTP/1.1\r\nHost: irc.example:6667\r\n\r\n";

// Scripts a whole exchange in which only the status code varies. The lambda copies `code` because
// it runs long after this function has returned. The reply has its full ten bytes, so a failure
// comes from the code and not from a short read.
std::function<void(FakeProxy&)> socks_reply(int code) {
  return [code](FakeProxy& p) {
    p.expect(greeting).send(bytes({5, 0})).expect(request_6667).send(bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}));
  };
}

std::function<void(FakeProxy&)> http_reply(std::string reply) {
  // The final drain() keeps the peer from closing, so the client must reach its verdict from the
  // reply alone.
  return [reply](FakeProxy& p) { p.expect(http_request).send(reply).drain(); };
}

// A method answer of 0xFF means that none was acceptable: without a user name that reads as
// LoginRequired, with one as LoginUnsupported. A script that ends closes the connection and gives
// InvalidReply, while one that goes on to drain() leaves the client waiting until TimedOut. Codes
// 7 and 8 share one text, and codes beyond 8 fall back to "general failure", the same as code 1.
INSTANTIATE_TEST_SUITE_P(
    Socks5, ProxyFailure,
    ::testing::Values(
        FailCase{"LoginRequired", ProxyKind::socks5, "", "irc.example",
                 [](FakeProxy& p) { p.expect(greeting).send(bytes({5, 0xFF})); }, ProxyError::of(E::LoginRequired)},
        FailCase{"LoginUnsupported", ProxyKind::socks5, "alice", "irc.example",
                 [](FakeProxy& p) { p.expect(login_greeting).send(bytes({5, 0xFF})); },
                 ProxyError::of(E::LoginUnsupported)},
        FailCase{"LoginRejected", ProxyKind::socks5, "alice", "irc.example",
                 [](FakeProxy& p) { p.expect(login_greeting).send(bytes({5, 2})).expect(login_message).send(bytes({1, 1})); },
                 ProxyError::of(E::LoginRejected)},
        FailCase{"HostTooLongSendsNothing", ProxyKind::socks5, "", long_host, [](FakeProxy& p) { p.drain(); },
                 ProxyError::of(E::HostTooLong)},
        FailCase{"ClosedAfterGreeting", ProxyKind::socks5, "", "irc.example", [](FakeProxy& p) { p.expect(greeting); },
                 ProxyError::of(E::InvalidReply)},
        FailCase{"HttpAnswerToSocks", ProxyKind::socks5, "", "irc.example",
                 [](FakeProxy& p) { p.expect(greeting).send("HTTP/1.1 400 Bad Request\r\n\r\n").drain(); },
                 ProxyError::of(E::InvalidReply)},
        FailCase{"Silent", ProxyKind::socks5, "", "irc.example", [](FakeProxy& p) { p.drain(); },
                 ProxyError::of(E::TimedOut)},
        FailCase{"StallsMidReply", ProxyKind::socks5, "", "irc.example",
                 [](FakeProxy& p) { p.expect(greeting).send(bytes({5, 0})).expect(request_6667).send(bytes({5, 0})).drain(); },
                 ProxyError::of(E::TimedOut)},
        FailCase{"Code01", ProxyKind::socks5, "", "irc.example", socks_reply(1), ProxyError::refused("general failure", false)},
        FailCase{"Code02", ProxyKind::socks5, "", "irc.example", socks_reply(2),
                 ProxyError::refused("not allowed by the proxy", true)},
        FailCase{"Code03", ProxyKind::socks5, "", "irc.example", socks_reply(3),
                 ProxyError::refused("network unreachable", false)},
        FailCase{"Code04", ProxyKind::socks5, "", "irc.example", socks_reply(4),
                 ProxyError::refused("host unreachable", false)},
        FailCase{"Code05", ProxyKind::socks5, "", "irc.example", socks_reply(5),
                 ProxyError::refused("connection refused", false)},
        FailCase{"Code06", ProxyKind::socks5, "", "irc.example", socks_reply(6), ProxyError::refused("timed out", false)},
        FailCase{"Code07", ProxyKind::socks5, "", "irc.example", socks_reply(7),
                 ProxyError::refused("request not supported by the proxy", true)},
        FailCase{"Code08", ProxyKind::socks5, "", "irc.example", socks_reply(8),
                 ProxyError::refused("request not supported by the proxy", true)},
        FailCase{"Code09", ProxyKind::socks5, "", "irc.example", socks_reply(9), ProxyError::refused("general failure", false)},
        FailCase{"CodeFF", ProxyKind::socks5, "", "irc.example", socks_reply(0xFF),
                 ProxyError::refused("general failure", false)}),
    [](const auto& info) { return std::string(info.param.name); });

// OverlongHeaders and EndlessGarbage never send a blank line, and the peer stays open, so only a
// cap on the reply size can give InvalidReply before the 10s limit. Status 407 depends on the user
// name: LoginRequired without one, LoginRejected with one. ClosedBeforeBlankLine and
// StallsMidHeader both start with a 200, which must not count until the headers are complete.
INSTANTIATE_TEST_SUITE_P(
    Http, ProxyFailure,
    ::testing::Values(
        FailCase{"NoStatusLine", ProxyKind::http, "", "irc.example", http_reply("\r\n\r\n"), ProxyError::of(E::InvalidReply)},
        FailCase{"ClosedBeforeBlankLine", ProxyKind::http, "", "irc.example",
                 [](FakeProxy& p) { p.expect(http_request).send("HTTP/1.1 200 OK\r\n"); }, ProxyError::of(E::InvalidReply)},
        FailCase{"OverlongHeaders", ProxyKind::http, "", "irc.example",
                 http_reply("HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a')), ProxyError::of(E::InvalidReply)},
        FailCase{"EndlessGarbage", ProxyKind::http, "", "irc.example", http_reply(std::string(1 << 20, '\x01')),
                 ProxyError::of(E::InvalidReply)},
        FailCase{"LoginRequired", ProxyKind::http, "", "irc.example", http_reply("HTTP/1.1 407 Auth\r\n\r\n"),
                 ProxyError::of(E::LoginRequired)},
        FailCase{"LoginRejected", ProxyKind::http, "alice", "irc.example",
                 [](FakeProxy& p) {
                   // The login line adds 41 bytes to the plain request: 27 for
                   // "Proxy-Authorization: Basic ", 12 for the encoded 8 bytes of "alice:pw" and 2
                   // for the line end.
                   p.take(http_request.size() + 41).send("HTTP/1.1 407 Auth\r\n\r\n").drain();
                 },
                 ProxyError::of(E::LoginRejected)},
        FailCase{"Forbidden", ProxyKind::http, "", "irc.example", http_reply("HTTP/1.1 403 Forbidden\r\n\r\n"),
                 ProxyError::refused("HTTP status 403", true)},
        FailCase{"BadGateway", ProxyKind::http, "", "irc.example", http_reply("HTTP/1.1 502 Bad Gateway\r\n\r\n"),
                 ProxyError::refused("HTTP status 502", false)},
        FailCase{"Silent", ProxyKind::http, "", "irc.example", [](FakeProxy& p) { p.drain(); }, ProxyError::of(E::TimedOut)},
        FailCase{"StallsMidHeader", ProxyKind::http, "", "irc.example",
                 [](FakeProxy& p) { p.expect(http_request).send("HTTP/1.1 200 OK\r\nVia: x").drain(); },
                 ProxyError::of(E::TimedOut)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kivo_core::proxy
