/*
 * Runs the SOCKS5 handshake on prepared proxy bytes, with no socket. drive() feeds it the whole
 * answer and reports what was written, how many bytes were consumed and the error, if any. The
 * path is greeting, login if one is given, then the connect request and its reply, so each answer
 * starts with the two bytes that choose a method. The consumed count matters as much as the
 * messages, because bytes after the reply belong to the server.
 */
#include "proxy/socks5.hpp"

#include "drive.hpp"
#include "proxy/proxy.hpp"
#include "password.hpp"
#include "release_watch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_core::proxy {
namespace {

using testing::bytes;
using testing::drive;
using E = ProxyError::Kind;

// Version 5, one method offered, method 0: no login.
const std::string no_auth_greeting = bytes({5, 1, 0});
// Offers only method 2, username and password, so a proxy cannot choose to skip the login.
const std::string login_greeting = bytes({5, 1, 2});
const std::string bound_ipv4 = bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90});

// Each call makes a new password buffer. Tests keep the result in a local declared before the
// handshake, which receives it by pointer.
ProxyLogin alice() { return ProxyLogin{"alice", testing::password_of("pw")}; }

// A refused start becomes an exception, which fails the test; a test that expects the refusal
// calls Socks5Handshake::start directly.
Socks5Handshake start(const ProxyLogin* login, std::string_view host, std::uint16_t port) {
  auto h = Socks5Handshake::start(login, host, port);
  if (!h) throw std::runtime_error(h.error().display());
  return std::move(*h);
}

// The name goes out unresolved as type 3 with its length, 11, and the port high byte first: 6697
// is 0x1A29.
TEST(Socks5, ConnectsWithoutLoginByName) {
  auto h = start(nullptr, "irc.example", 6697);
  const std::string after = "server bytes";
  auto d = drive(h, bytes({5, 0}) + bound_ipv4 + after);
  ASSERT_FALSE(d.error) << *d.error;
  EXPECT_EQ(d.written, no_auth_greeting + bytes({5, 1, 0, 3, 11}) + "irc.example" + bytes({0x1A, 0x29}));
  // Nothing past the reply is taken.
  EXPECT_EQ(d.consumed, 2 + bound_ipv4.size());
}

// Type 1 carries 4 address bytes, type 4 carries 16 and type 3 a length and a name. An IPv4-mapped
// address stays IPv6 and is not shortened to its last four bytes.
TEST(Socks5, SendsAddressesAsBytes) {
  struct Case {
    const char* host;
    std::string address;
  };
  const Case cases[] = {
      {"192.0.2.7", bytes({1, 192, 0, 2, 7})},
      {"2001:db8::1", bytes({4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"::ffff:192.0.2.7", bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7})},
      // Not an address: the proxy resolves these as names.
      {"192.0.2.07", bytes({3, 10}) + "192.0.2.07"},
      {"[::1]", bytes({3, 5}) + "[::1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto h = start(nullptr, c.host, 1);
    auto d = drive(h, bytes({5, 0}) + bound_ipv4);
    ASSERT_FALSE(d.error);
    EXPECT_EQ(d.written, no_auth_greeting + bytes({5, 1, 0}) + c.address + bytes({0, 1}));
  }
}

// The length is sent as one byte, so 255 is the most it can say and 256 would wrap to 0. Such a
// host is refused at the start, before any message is exchanged.
TEST(Socks5, HostNameLimit) {
  const std::string longest(255, 'h');
  auto h = start(nullptr, longest, 6667);
  auto d = drive(h, bytes({5, 0}) + bound_ipv4);
  ASSERT_FALSE(d.error);
  // Skips the 3-byte greeting; the fifth byte compared is the name's length.
  EXPECT_EQ(d.written.substr(3, 5), bytes({5, 1, 0, 3, 255}));

  const ProxyLogin login = alice();
  auto refused = Socks5Handshake::start(&login, std::string(256, 'h'), 6667);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProxyError::of(E::HostTooLong));
}

// The answer picks method 2, then accepts the login with 1, 0. The login message has its own
// version, 1, and a length before each part; the request follows only after it.
TEST(Socks5, LogsInThenConnects) {
  const ProxyLogin login = alice();
  auto h = start(&login, "10.0.0.1", 6667);
  auto d = drive(h, bytes({5, 2, 1, 0}) + bound_ipv4);
  ASSERT_FALSE(d.error) << *d.error;
  EXPECT_EQ(d.written, login_greeting + bytes({1, 5}) + "alice" + bytes({2}) + "pw" +
                           bytes({5, 1, 0, 1, 10, 0, 0, 1, 0x1A, 0x0B}));
}

// The bound address is read only to find where the reply ends. A wrong length would lose server
// bytes or leave reply bytes in front of them: the 11-byte reply naming "host" must give 2 + 11 =
// 13 consumed.
TEST(Socks5, ReadsEachBoundAddressKind) {
  const std::string after = "x";
  const std::string replies[] = {
      bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}),
      bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
      bytes({5, 0, 0, 3, 4}) + "host" + bytes({0, 80}),
      bytes({5, 0, 0, 3, 0, 0, 80}),
      bytes({5, 0, 0xEE, 1, 1, 2, 3, 4, 0, 80}),  // the reserved byte is not checked
  };
  for (const std::string& reply : replies) {
    auto h = start(nullptr, "h", 1);
    auto d = drive(h, bytes({5, 0}) + reply + after);
    ASSERT_FALSE(d.error) << *d.error;
    EXPECT_EQ(d.consumed, 2 + reply.size());
  }
}

// One failing exchange; `with_login` matters because the same answer can mean different errors.
struct FailCase {
  const char* name;
  bool with_login;
  std::string answer;
  ProxyError error;
};

class Socks5Failure : public ::testing::TestWithParam<FailCase> {};

TEST_P(Socks5Failure, EndsWithItsError) {
  const FailCase& c = GetParam();
  const ProxyLogin login = alice();
  auto h = start(c.with_login ? &login : nullptr, "irc.example", 6667);
  auto d = drive(h, c.answer);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(*d.error, c.error);
}

// Lets the test library print a row by its name instead of dumping its raw bytes; it has to be in
// the namespace of FailCase to be found.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

const ProxyError invalid = ProxyError::of(E::InvalidReply);

// An answer that simply stops counts as an invalid reply, as in the last row, which announces a
// 9-byte name and sends one. Method 0xFF means no offered method was accepted: without a login the
// proxy requires one, with a login it does not support it.
INSTANTIATE_TEST_SUITE_P(
    Table, Socks5Failure,
    ::testing::Values(
        FailCase{"NoAnswer", false, "", invalid},
        FailCase{"ShortAnswer", false, bytes({5}), invalid},
        FailCase{"WrongVersion", false, bytes({4, 0}), invalid},
        FailCase{"OtherMethod", false, bytes({5, 2}), invalid},
        FailCase{"NoMethodWithoutLogin", false, bytes({5, 0xFF}), ProxyError::of(E::LoginRequired)},
        FailCase{"NoMethodWithLogin", true, bytes({5, 0xFF}), ProxyError::of(E::LoginUnsupported)},
        FailCase{"LoginWrongVersion", true, bytes({5, 2, 5, 0}), invalid},
        FailCase{"LoginRejected", true, bytes({5, 2, 1, 1}), ProxyError::of(E::LoginRejected)},
        FailCase{"ReplyWrongVersion", false, bytes({5, 0, 4, 0, 0, 1}), invalid},
        FailCase{"UnknownAddressType", false, bytes({5, 0, 5, 0, 0, 2, 0, 0, 0, 0, 0, 0}), invalid},
        FailCase{"BoundAddressCut", false, bytes({5, 0, 5, 0, 0, 3, 9, 'a'}), invalid}),
    [](const auto& info) { return std::string(info.param.name); });

class Socks5Secrets : public testing::ReleaseWatch {};

TEST_F(Socks5Secrets, LoginMessageIsErasedOnSuccessAndFailure) {
  // Three endings: login accepted, login rejected, and silence after the method was chosen.
  for (const std::string& answer : {bytes({5, 2, 1, 0}) + bound_ipv4, bytes({5, 2, 1, 1}), bytes({5, 2})}) {
    // SetUp runs once for the whole test, so each round has to empty the log itself.
    released().clear();
    {
      // The block destroys the handshake and then the login, so both buffers are released before
      // they are counted.
      const ProxyLogin login = alice();
      auto h = start(&login, "irc.example", 6667);
      (void)drive(h, answer);
    }
    EXPECT_EQ(released().size(), 2u);  // the login's password and the login message
    EXPECT_TRUE(all_released_zero());
  }
}

// Codes outside the table of known ones fall back to a general failure that may be retried. Only
// 0x02, 0x07 and 0x08 are final.
TEST(Socks5, ReplyCodes) {
  struct Case {
    int code;
    const char* reason;
    bool final;
  };
  const Case cases[] = {
      {0x01, "general failure", false},
      {0x02, "not allowed by the proxy", true},
      {0x03, "network unreachable", false},
      {0x04, "host unreachable", false},
      {0x05, "connection refused", false},
      {0x06, "timed out", false},
      {0x07, "request not supported by the proxy", true},
      {0x08, "request not supported by the proxy", true},
      {0x09, "general failure", false},
      {0x80, "general failure", false},
      {0xFF, "general failure", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto h = start(nullptr, "irc.example", 6667);
    // A refusal needs no bound address, whatever its type byte says.
    auto d = drive(h, bytes({5, 0, 5, c.code, 0, 0x7F}));
    ASSERT_TRUE(d.error);
    EXPECT_EQ(*d.error, ProxyError::refused(c.reason, c.final));
    // Two bytes for the method and four of the reply; the type byte 0x7F would be invalid if it
    // were looked at.
    EXPECT_EQ(d.consumed, 6u);
    // A failed handshake asks for nothing more.
    EXPECT_EQ(h.next().kind, HandshakeStep::Kind::done);
  }
}

}  // namespace
}  // namespace kivo_core::proxy
