/*
 * Checks what Proxy::create makes of settings, an optional password and a random source: no proxy,
 * a proxy or an error sentence. The fixture's log is emptied before each test and receives the
 * bytes of every secret buffer as it is released, so a test can count releases and require zeros.
 * A count says something only once the owners are gone, which is why passwords go in as
 * temporaries and one test closes a scope before counting. The table at the end pairs each proxy
 * error with its sentence and finality.
 */
#include "proxy/proxy.hpp"
#include "proxy/proxy_error.hpp"
#include "password.hpp"
#include "release_watch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kivo_core::proxy {
namespace {

using K = ProxyKind;
using E = ProxyError::Kind;

class ProxyCreation : public testing::ReleaseWatch {
 protected:
  static std::optional<ProxyPassword> password(std::string_view text) { return testing::password_of(text); }
};

// "No proxy" is a success holding an empty optional, not an error, so both levels are checked.
TEST_F(ProxyCreation, NoneGivesNoProxyAndErasesThePassword) {
  auto r = Proxy::create(ProxySettings{K::none, "ignored", 1, "u"}, password("hunter2"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // The count keeps the next check from passing on an empty list.
  EXPECT_EQ(released().size(), 1u);
  EXPECT_TRUE(all_released_zero());
}

TEST_F(ProxyCreation, RefusedSettingsGiveTheirSentence) {
  auto r = Proxy::create(ProxySettings{K::http, "p", 0, ""}, password("pw"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Enter the proxy's address and port.");
  // Port 1 gets past the address check, so the colon in the HTTP username is what is refused.
  r = Proxy::create(ProxySettings{K::http, "p", 1, "a:b"}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Enter a proxy username of at most 255 bytes, without a colon for HTTP proxies.");
  EXPECT_TRUE(all_released_zero());
}

// Once trimmed, " alice " is still a username, so a missing password is an error and not a proxy
// without login.
TEST_F(ProxyCreation, LoginNeedsAPassword) {
  auto r = Proxy::create(ProxySettings{K::socks5, "p", 1080, " alice "}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Save the proxy password for this username, or clear the username.");

  r = Proxy::create(ProxySettings{K::socks5, "p", 1080, " alice "}, password("s3cret"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  // One star unwraps the result and one the optional; the reference holds only while r is not
  // reassigned.
  const Proxy& proxy = **r;
  ASSERT_NE(proxy.login(), nullptr);
  EXPECT_EQ(proxy.login()->username, "alice");
  EXPECT_EQ(proxy.login()->password.secret(), "s3cret");
  EXPECT_FALSE(proxy.http());
  EXPECT_FALSE(proxy.tor());
}

// A blank username trims to empty and drops the login. The brackets come off the stored host and
// return in address(), where they keep the IPv6 colons apart from the port: "[::1]" gives "::1",
// then "[::1]:3128".
TEST_F(ProxyCreation, NoUsernameMeansNoLoginEvenWithAPassword) {
  auto r = Proxy::create(ProxySettings{K::http, " [::1] ", 3128, "  "}, password("unused"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->login(), nullptr);
  EXPECT_TRUE((*r)->http());
  EXPECT_EQ((*r)->host(), "::1");
  EXPECT_EQ((*r)->port(), 3128);
  EXPECT_EQ((*r)->address(), "[::1]:3128");
  // r is still alive here, so the unused password was released by create and not kept in the
  // proxy.
  EXPECT_EQ(released().size(), 1u);
  EXPECT_TRUE(all_released_zero());
}

TEST_F(ProxyCreation, ReleasedProxyErasesItsPassword) {
  {
    auto r = Proxy::create(ProxySettings{K::http, "p", 3128, "alice"}, password("s3cret"));
    ASSERT_TRUE(r);
    const Proxy copy = **r;  // copies share one login
    // Default settings have kind none, so this drops the first proxy and leaves the copy as the
    // login's last holder.
    r = Proxy::create(ProxySettings{}, std::nullopt);
    // A copy with its own secret would already have caused one release here.
    EXPECT_TRUE(released().empty());
    EXPECT_EQ(copy.login()->password.secret(), "s3cret");
  }
  EXPECT_EQ(released().size(), 1u);
  EXPECT_TRUE(all_released_zero());
}

// An empty string passes too, so callers check the length separately.
bool lower_hex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST_F(ProxyCreation, TorDrawsFreshCredentialsEachTime) {
  const ProxySettings tor{K::tor, "", 0, "ignored"};
  auto a = Proxy::create(tor, password("ignored too"));
  auto b = Proxy::create(tor, std::nullopt);
  ASSERT_TRUE(a && a->has_value());
  ASSERT_TRUE(b && b->has_value());
  for (const Proxy* p : {&**a, &**b}) {
    EXPECT_TRUE(p->tor());
    EXPECT_FALSE(p->http());
    EXPECT_EQ(p->address(), "127.0.0.1:9050");
    ASSERT_NE(p->login(), nullptr);
    EXPECT_EQ(p->login()->username, "kivo");
    EXPECT_EQ(p->login()->password.secret().size(), 32u);
    EXPECT_TRUE(lower_hex(p->login()->password.secret())) << p->login()->password.secret();
  }
  // Two equal draws of 16 random bytes are too unlikely to make this fail by chance.
  EXPECT_NE((*a)->login()->password.secret(), (*b)->login()->password.secret());
}

TEST_F(ProxyCreation, TorWritesEachByteAsTwoDigits) {
  const RandomSource fixed = [](unsigned char* out, std::size_t n) {
    // Gives 0x00, 0x11 and so on up to 15 * 17 = 255 = 0xff; the first byte shows that a leading
    // zero digit is kept.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i * 17);
    return true;
  };
  auto r = Proxy::create(ProxySettings{K::tor, "", 0, ""}, std::nullopt, fixed);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->login()->password.secret(), "00112233445566778899aabbccddeeff");
}

// A source that returns false must end in an error, never in a login built from bytes it did not
// fill. The password passed in is still erased.
TEST_F(ProxyCreation, TorWithoutRandomBytesFails) {
  const RandomSource broken = [](unsigned char*, std::size_t) { return false; };
  auto r = Proxy::create(ProxySettings{K::tor, "", 0, ""}, password("x"), broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Could not prepare the Tor connection.");
  EXPECT_TRUE(all_released_zero());
}

// The flag of unreachable() picks the Tor wording and leaves the error non-final, while the flag
// of refused() is the finality itself. A refusal's reason is given without its full stop, which
// display() adds.
TEST(ProxyErrorText, EveryKindWithItsClass) {
  struct Case {
    ProxyError error;
    const char* text;
    bool final;
  };
  const Case cases[] = {
      {ProxyError::unreachable("127.0.0.1:9050", true), "Could not reach Tor at 127.0.0.1:9050. Start Tor and try again.",
       false},
      {ProxyError::unreachable("[::1]:1080", false), "Could not reach the proxy at [::1]:1080.", false},
      {ProxyError::of(E::LoginRequired), "The proxy requires a username and password.", true},
      {ProxyError::of(E::LoginRejected), "The proxy rejected the username or password.", true},
      {ProxyError::of(E::LoginUnsupported), "The proxy does not accept a username and password.", true},
      {ProxyError::refused("not allowed by the proxy", true),
       "The proxy could not reach the server: not allowed by the proxy.", true},
      {ProxyError::refused("HTTP status 502", false), "The proxy could not reach the server: HTTP status 502.", false},
      {ProxyError::of(E::HostTooLong), "The server's host name is too long for a SOCKS5 proxy.", true},
      {ProxyError::of(E::InvalidReply), "The proxy closed the connection or sent an invalid reply.", false},
      {ProxyError::of(E::TimedOut), "The proxy did not answer in time.", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.is_final(), c.final) << c.text;
  }
}

}  // namespace
}  // namespace kivo_core::proxy
