// The scripted server against the real transport: TCP and TLS streams, the line reader, and
// the server's drop, stall and close moves.
#include "irc/protocol/line_reader.hpp"
#include "runtime/stream_sockets.hpp"
#include "runtime/timeout.hpp"
#include "testing/async_test.hpp"
#include "testing/fake_irc_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using kivo_core::irc::LineError;
using kivo_core::irc::LineReaderState;
using kivo_core::irc::read_message;
using kivo_core::runtime::BufferedReader;
using kivo_core::runtime::RuntimeError;
using kivo_core::runtime::Stream;
using namespace kivo_testing;

// What finish() returns when every script ran to its end; comparing with a list makes a failing
// test print the reports.
const std::vector<std::string> kNoFailures;

// Errors come back as values through as_tuple. EXPECT is used because the ASSERT macros contain a
// plain return, which a coroutine does not allow; after a failed connect the caller still gets the
// socket.
asio::awaitable<asio::ip::tcp::socket> connect_to(asio::any_io_executor ex, std::uint16_t port) {
  asio::ip::tcp::socket socket(ex);
  auto [ec] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::as_tuple(asio::use_awaitable));
  EXPECT_FALSE(ec) << ec.message();
  co_return socket;
}

// Writes the client's lines, then reads until the stream fails; answers what was read (each
// line's command and parameters joined by spaces) and the error that ended it.
asio::awaitable<std::pair<std::vector<std::string>, boost::system::error_code>> converse(Stream stream,
                                                                                          std::string to_send,
                                                                                          std::chrono::milliseconds limit = 2s) {
  auto [read_half, write_half] = std::move(stream).split();
  // The buffer points into to_send, which is taken by value and so lives in the coroutine's frame
  // until the write is done.
  auto [ec, n] = co_await asio::async_write(write_half, asio::buffer(to_send), asio::as_tuple(asio::use_awaitable));
  EXPECT_FALSE(ec) << ec.message();
  BufferedReader reader(std::move(read_half));
  // Kept outside the loop, so the reader's state carries over from one message to the next.
  LineReaderState state;
  std::vector<std::string> lines;
  for (;;) {
    // The limit applies to each message, not to the whole conversation. The loop has no other end
    // than an error, so a silent server would hang the test without it.
    auto m = co_await kivo_core::runtime::with_timeout(limit, read_message(reader, state));
    if (!m) co_return std::pair(lines, m.error());
    std::string text(m->command());
    // The colon of a last parameter is gone after parsing: ":irc.test 001 kivo :Welcome" becomes
    // "001 kivo Welcome", without the sender.
    for (auto p : m->params()) text += " " + std::string(p);
    lines.push_back(text);
  }
}

TEST(FakeIrcServer, TcpConversationEndsWithTheServerClosing) {
  FakeIrcServer server;
  // The last line is sent raw with a bare LF, which the line reader must accept as an ending too.
  // The close that follows should surface as ConnectionEnded.
  server.add_connection({expect("NICK kivo"), expect_match("USER kivo 0 * :*"), send(":irc.test 001 kivo :Welcome"),
                         pause(20ms), send_raw("PING :a\n"), close()});
  auto [lines, error] = run_async([&](asio::any_io_executor ex) {
    // The inner lambda takes everything as parameters and captures nothing. Parameters are copied
    // into the coroutine's frame, while captures would stay in this temporary lambda, which is
    // gone before the coroutine resumes.
    return [](asio::any_io_executor ex, std::uint16_t port) -> asio::awaitable<std::pair<std::vector<std::string>, boost::system::error_code>> {
      auto socket = co_await connect_to(ex, port);
      co_return co_await converse(kivo_core::runtime::make_tcp_stream(std::move(socket)),
                                  "NICK kivo\r\nUSER kivo 0 * :Kivo User\r\n");
    }(ex, server.port());
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"001 kivo Welcome", "PING a"}));
  EXPECT_EQ(error, LineError::ConnectionEnded);
  EXPECT_EQ(server.finish(), kNoFailures);
  EXPECT_EQ(server.received(0), (std::vector<std::string>{"NICK kivo", "USER kivo 0 * :Kivo User"}));
}

TEST(FakeIrcServer, ExpectEventuallyPassesOverTheLinesBeforeTheAwaitedOne) {
  FakeIrcServer server;
  // JOIN &local does not match the pattern, so waiting goes on until JOIN #story.
  server.add_connection({expect("NICK kivo"), expect_eventually("JOIN #*"), send("PING :joined"), close()});
  auto [lines, error] = run_async([&](asio::any_io_executor ex) {
    return [](asio::any_io_executor ex, std::uint16_t port) -> asio::awaitable<std::pair<std::vector<std::string>, boost::system::error_code>> {
      auto socket = co_await connect_to(ex, port);
      co_return co_await converse(kivo_core::runtime::make_tcp_stream(std::move(socket)),
                                  "NICK kivo\r\nMODE kivo +i\r\nJOIN &local\r\nJOIN #story\r\nWHO #story\r\n");
    }(ex, server.port());
  });
  EXPECT_EQ(lines, std::vector<std::string>{"PING joined"});
  EXPECT_EQ(error, LineError::ConnectionEnded);
  EXPECT_EQ(server.finish(), kNoFailures);
  // Lines passed over are recorded as well. WHO is absent, because the script stops reading once
  // the awaited line has come.
  EXPECT_EQ(server.received(0), (std::vector<std::string>{"NICK kivo", "MODE kivo +i", "JOIN &local", "JOIN #story"}));
}

TEST(FakeIrcServer, DropIsAResetAndStallIsSilence) {
  FakeIrcServer server;
  // The pause lets the client read the line before the reset, which can discard data that has not
  // been read yet.
  server.add_connection({send("PING :x"), pause(20ms), drop()});
  server.add_connection({send("PING :y"), stall()});
  // Connections take the scripts in the order they were added, so the first call meets the drop
  // and the second the stall. The 300 ms limit is what ends the stalled one.
  auto run = [&](std::string what) {
    return run_async([&](asio::any_io_executor ex) {
      return [](asio::any_io_executor ex, std::uint16_t port,
                std::string what) -> asio::awaitable<std::pair<std::vector<std::string>, boost::system::error_code>> {
        auto socket = co_await connect_to(ex, port);
        co_return co_await converse(kivo_core::runtime::make_tcp_stream(std::move(socket)), what, 300ms);
      }(ex, server.port(), what);
    });
  };
  auto dropped = run("NICK a\r\n");
  EXPECT_EQ(dropped.first, std::vector<std::string>{"PING x"});
  // A drop must be told apart from an orderly close, which the tests above see as ConnectionEnded.
  EXPECT_EQ(dropped.second, asio::error::connection_reset);
  auto stalled = run("NICK b\r\n");
  EXPECT_EQ(stalled.first, std::vector<std::string>{"PING y"});
  EXPECT_EQ(stalled.second, RuntimeError::DeadlineElapsed);
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(FakeIrcServer, ListensOnEveryAddressItsHostNameMapsTo) {
  // Whichever of 127.0.0.1 and ::1 this machine maps "localhost" to, a client of either reaches
  // the one server on the one port.
  FakeIrcServer server(FakeIrcServer::Options{.host = "localhost"});
  asio::io_context context;
  std::vector<asio::ip::tcp::endpoint> addresses;
  for (const auto& entry : asio::ip::tcp::resolver(context).resolve("localhost", std::to_string(server.port()))) {
    // A resolver may list an endpoint more than once; each is tried a single time.
    if (std::find(addresses.begin(), addresses.end(), entry.endpoint()) == addresses.end())
      addresses.push_back(entry.endpoint());
  }
  // With no address the loop would check nothing and the test would pass.
  ASSERT_FALSE(addresses.empty());
  for (const auto& address : addresses) {
    SCOPED_TRACE(address.address().to_string());
    // Queued just before its client connects, so script and connection pair up. The address in the
    // PING ties a reported mismatch to the address tried, and expect_closed is met when the socket
    // goes out of scope at the end of the round.
    server.add_connection({expect("PING :" + address.address().to_string()), send("PONG :here"), expect_closed()});
    asio::ip::tcp::socket socket(context);
    // This and the calls below block the test's thread, so they depend on the server making
    // progress by itself.
    socket.connect(address);
    asio::write(socket, asio::buffer("PING :" + address.address().to_string() + "\r\n"));
    std::string answer;
    asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n");
    EXPECT_EQ(answer, "PONG :here\r\n");
  }
  EXPECT_EQ(server.finish(), kNoFailures);
}

// Connections and steps are counted from 1. The first client meets step 1 and then sends QUIT
// where step 2 wants USER x; the second script never gets a client. Both must be reported, so one
// failure does not hide the other.
TEST(FakeIrcServer, ReportsWhereTheClientLeftTheScript) {
  FakeIrcServer server({.expect_timeout = 300ms});
  server.add_connection({expect("NICK kivo"), expect("USER x")});
  server.add_connection({expect("NICK again")});
  run_async([&](asio::any_io_executor ex) {
    return [](asio::any_io_executor ex, std::uint16_t port) -> asio::awaitable<void> {
      auto socket = co_await connect_to(ex, port);
      // The string_view keeps the literal's closing NUL out of the buffer, which passing the array
      // itself would include. The literal has static storage, so it outlives the suspended write.
      co_await asio::async_write(socket, asio::buffer(std::string_view("NICK kivo\r\nQUIT\r\n")),
                                 asio::as_tuple(asio::use_awaitable));
      // Holds the connection open for a moment after writing, so the server can read QUIT before
      // the socket is closed.
      asio::steady_timer t(ex, 100ms);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }(ex, server.port());
  });
  EXPECT_EQ(server.finish(1s), (std::vector<std::string>{"connection 1: step 2 (expect \"USER x\"): got \"QUIT\"",
                                                          "connection 2: never opened"}));
}

// One self-signed identity serves the whole suite: it is made before the first test and deleted
// after the last, and tests only read it.
class FakeTlsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { identity_ = new TlsIdentity(make_self_signed_identity()); }
  static void TearDownTestSuite() { delete identity_; }
  static TlsIdentity* identity_;
};
TlsIdentity* FakeTlsServer::identity_ = nullptr;

TEST_F(FakeTlsServer, TlsConversationAndRefusedHandshake) {
  FakeIrcServer server({.tls = *identity_});
  // The scripts follow the order of the two talk calls: the trusting client first, then the one
  // that refuses.
  server.add_connection({expect("CAP LS 302"), send(":irc.test CAP * LS :sasl"), close()});
  server.add_connection({handshake_fails()});
  const std::string ca = identity_->certificate_pem;
  auto talk = [&](bool trust) {
    return run_async([&](asio::any_io_executor ex) {
      return [](asio::any_io_executor ex, std::uint16_t port, std::string ca,
                bool trust) -> asio::awaitable<std::pair<std::vector<std::string>, boost::system::error_code>> {
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        // Without peer verification the client would accept any certificate and the second
        // handshake would succeed.
        ctx.set_verify_mode(asio::ssl::verify_peer);
        // The certificate is self-signed, so it is its own authority; leaving it out is the sole
        // difference between the two runs.
        if (trust) ctx.add_certificate_authority(asio::buffer(ca));
        kivo_core::runtime::TlsSocket tls(co_await connect_to(ex, port), ctx);
        // The connection goes to the loopback address, but the certificate is checked against the
        // name "localhost". This has to be set before the handshake, which runs the check.
        tls.set_verify_callback(asio::ssl::host_name_verification("localhost"));
        auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        // A refused handshake ends here with no lines and its error, so converse never runs on a
        // stream that is not set up.
        if (ec) co_return std::pair(std::vector<std::string>{}, ec);
        co_return co_await converse(kivo_core::runtime::make_tls_stream(std::move(tls)), "CAP LS 302\r\n");
      }(ex, server.port(), ca, trust);
    });
  };
  auto [lines, error] = talk(true);
  EXPECT_EQ(lines, std::vector<std::string>{"CAP * LS sasl"});
  EXPECT_EQ(error, LineError::ConnectionEnded);
  auto refused = talk(false);
  // Any error will do, since the exact code comes from the TLS library. That the server saw the
  // handshake fail is checked by finish().
  EXPECT_TRUE(refused.second);
  EXPECT_EQ(server.finish(), kNoFailures);
}

}  // namespace
