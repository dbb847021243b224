/*
 * Checks the HTTP CONNECT handshake without sockets: drive() feeds it a reply held in memory and
 * records what it sends and how much of the reply it takes. The tests compare the request text,
 * the verdict on the status line and the exact number of bytes consumed. A login is passed by
 * pointer, null meaning none. One fixture also checks that memory which held secrets is zeroed
 * when released.
 */
#include "proxy/http_connect.hpp"

#include "base/base64.hpp"
#include "drive.hpp"
#include "proxy/proxy.hpp"
#include "password.hpp"
#include "release_watch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_core::proxy {
namespace {

using testing::drive;
using E = ProxyError::Kind;

TEST(HttpConnect, SendsTheRequestAndStopsAtTheBlankLine) {
  auto h = HttpConnectHandshake::start(nullptr, "irc.example", 6697);
  const std::string reply = "HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\n";
  auto d = drive(h, reply + ":server NOTICE *\r\n");
  ASSERT_FALSE(d.error) << *d.error;
  EXPECT_EQ(d.written, "CONNECT irc.example:6697 HTTP/1.1\r\nHost: irc.example:6697\r\n\r\n");
  // The server's first line sits right behind the reply, so a count equal to the reply's size
  // proves that not one byte of it was taken.
  EXPECT_EQ(d.consumed, reply.size());
}

TEST(HttpConnect, BracketsIpv6AndSendsBasicLogin) {
  // The password may hold a colon; only the user name may not.
  const ProxyLogin login{"alice", testing::password_of("p:w\xc3\xa9")};
  // The address is given without brackets. The request must add them, or the port's colon could
  // not be told from those in the address.
  auto h = HttpConnectHandshake::start(&login, "2001:db8::1", 6667);
  auto d = drive(h, "HTTP/1.0 200 OK\n\n");
  ASSERT_FALSE(d.error) << *d.error;
  EXPECT_EQ(d.written, "CONNECT [2001:db8::1]:6667 HTTP/1.1\r\nHost: [2001:db8::1]:6667\r\n"
                       "Proxy-Authorization: Basic " +
                           base64::encode("alice:p:w\xc3\xa9") + "\r\n\r\n");
}

// "u:" plus 1 to 8 characters gives 3 to 10 bytes, which covers each remainder of a division by
// three and so each form of padding.
TEST(HttpConnect, EncodesEveryLoginLength) {
  // Three-byte chunking must give the same text as encoding the whole.
  for (std::size_t n = 1; n <= 8; ++n) {
    const std::string password(n, 'x');
    const ProxyLogin login{"u", testing::password_of(password)};
    auto h = HttpConnectHandshake::start(&login, "h", 1);
    // The first step already holds the complete request, so no reply is needed.
    const std::string request(h.next().bytes);
    // The line end in the search text makes sure that nothing follows the encoded login.
    EXPECT_NE(request.find("Basic " + base64::encode("u:" + password) + "\r\n"), std::string::npos) << n;
  }
}

class HttpSecrets : public testing::ReleaseWatch {};

TEST_F(HttpSecrets, RequestAndCredentialsAreErased) {
  // Accepted, refused and closed before any reply: the secrets must be erased whichever way the
  // handshake ends.
  for (const char* answer : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 407 No\r\n\r\n", ""}) {
    // Forgets what earlier rounds released, so the count below belongs to this round.
    released().clear();
    {
      // The inner scope destroys the login and the handshake before the checks, which look at
      // released memory.
      const ProxyLogin login{"alice", testing::password_of("s3cret")};
      auto h = HttpConnectHandshake::start(&login, "irc.example", 6667);
      (void)drive(h, answer);
    }
    // The password, the "user:password" text and the request.
    EXPECT_EQ(released().size(), 3u);
    EXPECT_TRUE(all_released_zero());
  }
}

// An empty `error` means the tunnel opens. `with_login` decides how a 407 is read.
struct ReplyCase {
  const char* name;
  bool with_login;
  std::string reply;
  std::optional<ProxyError> error;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class HttpReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HttpReply, IsJudgedByItsStatusLine) {
  const ReplyCase& c = GetParam();
  const ProxyLogin login{"u", testing::password_of("p")};
  auto h = HttpConnectHandshake::start(c.with_login ? &login : nullptr, "h", 1);
  auto d = drive(h, c.reply);
  // Compares the optionals themselves, so an unexpected error and a missing one both fail.
  EXPECT_EQ(d.error, c.error);
}

// Builds a 200 reply of exactly `total` bytes that finishes with `end`. The fixed start is 20
// bytes, so 8192 with a 4-byte end takes 8168 fillers. `total` must be at least the start plus
// `end`, or the unsigned subtraction wraps.
std::string padded(std::size_t total, std::string_view end) {
  std::string s = "HTTP/1.1 200 OK\r\nX: ";
  s.append(total - s.size() - end.size(), 'a');
  s.append(end);
  return s;
}

const ProxyError invalid = ProxyError::of(E::InvalidReply);

// EndsExactlyAtCap completes its blank line on byte 8192 and passes; CapReached would need byte
// 8194 and fails. "HTTP/1.1 204" is the shortest status line accepted, and TooShort is one
// character less. Any 2xx opens the tunnel. The status is reported as a number, so 099 appears as
// 99. Garbage gives its length explicitly because it contains zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpReply,
    ::testing::Values(
        ReplyCase{"Http10BareLineFeeds", false, "HTTP/1.0 200 OK\n\n", std::nullopt},
        ReplyCase{"Status299", false, "HTTP/1.1 299 x\r\n\r\n", std::nullopt},
        ReplyCase{"ShortestStatusLine", false, "HTTP/1.1 204\n\n", std::nullopt},
        ReplyCase{"AnyMinorVersion", false, "HTTP/1.x 200\r\n\r\n", std::nullopt},
        ReplyCase{"EndsExactlyAtCap", false, padded(8192, "\r\n\r\n"), std::nullopt},
        ReplyCase{"CapReached", false, padded(8192, "\r\n") + "\r\n", invalid},
        ReplyCase{"NoStatusLine", false, "\r\n\r\n", invalid},
        ReplyCase{"TooShort", false, "HTTP/1.1 20\n\n", invalid},
        ReplyCase{"Http2", false, "HTTP/2.0 200 OK\r\n\r\n", invalid},
        ReplyCase{"NoSpace", false, "HTTP/1.1-200 OK\r\n\r\n", invalid},
        ReplyCase{"StatusNotDigits", false, "HTTP/1.1 2x0 OK\r\n\r\n", invalid},
        ReplyCase{"SignedStatus", false, "HTTP/1.1 +20 OK\r\n\r\n", invalid},
        ReplyCase{"Garbage", false, std::string("\x00\xff\x05\x00", 4) + "\n\n", invalid},
        ReplyCase{"ClosedMidHeader", false, "HTTP/1.1 200 OK\r\n", invalid},
        ReplyCase{"LoginRequired", false, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
                  ProxyError::of(E::LoginRequired)},
        ReplyCase{"LoginRejected", true, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
                  ProxyError::of(E::LoginRejected)},
        ReplyCase{"Forbidden", false, "HTTP/1.1 403 Forbidden\r\n\r\n", ProxyError::refused("HTTP status 403", true)},
        ReplyCase{"NotAllowed", true, "HTTP/1.1 405 No\r\n\r\n", ProxyError::refused("HTTP status 405", true)},
        ReplyCase{"BadGateway", false, "HTTP/1.1 502 Bad Gateway\r\n\r\n", ProxyError::refused("HTTP status 502", false)},
        ReplyCase{"Redirect", false, "HTTP/1.1 301 Moved\r\n\r\n", ProxyError::refused("HTTP status 301", false)},
        ReplyCase{"Informational", false, "HTTP/1.1 100 Continue\r\n\r\n", ProxyError::refused("HTTP status 100", false)},
        ReplyCase{"LeadingZero", false, "HTTP/1.1 099 x\r\n\r\n", ProxyError::refused("HTTP status 99", false)}),
    [](const auto& info) { return std::string(info.param.name); });

// With no line end in 100000 bytes, only the cap can stop the reading. The exact count shows that
// the handshake takes everything up to the cap and nothing after it.
TEST(HttpConnect, NeverReadsPastTheCap) {
  auto h = HttpConnectHandshake::start(nullptr, "h", 1);
  auto d = drive(h, std::string(100000, 'a'));
  EXPECT_EQ(d.error, ProxyError::of(E::InvalidReply));
  EXPECT_EQ(d.consumed, HttpConnectHandshake::max_reply);
}

}  // namespace
}  // namespace kivo_core::proxy
