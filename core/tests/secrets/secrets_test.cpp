/*
 * Checks which texts ServerPassword, SaslPlain and ProxyPassword accept, the exact bytes they hand
 * out for storage, which stored bytes they read back, and that released buffers hold only zeros. A
 * password goes in as a SecretBuffer, create takes it or refuses it with a fixed sentence,
 * keyring_value puts a header and a NUL before the payload, and from_keyring reverses that. The
 * fixtures build on ErasureTest, whose hook records each SecretBuffer allocation at its release,
 * so buffers still alive at a check are not covered by it.
 */
#include "credentials/proxy_password.hpp"
#include "credentials/sasl_plain.hpp"
#include "credentials/server_password.hpp"
#include "testing/erasure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kivo_core {
namespace {

using namespace std::string_literals;
using testing::ErasureTest;

// The view carries its length, so "pass\0word"s arrives with all 9 bytes; without the s suffix the
// literal would end at the NUL.
SecretBuffer secret(std::string_view text) { return SecretBuffer(text); }

struct Limit {
  const char* what;
  std::string text;
  bool accepted;
};

class ServerPasswordTest : public ErasureTest {};

TEST_F(ServerPasswordTest, AcceptsOneTo504BytesWithoutNulCrOrLf) {
  // The limit counts bytes, not letters: 504 passes and 505 fails, and in UTF-8 "pässwörd" takes
  // 10 bytes for its 8 letters.
  const Limit cases[] = {
      {"504 bytes", std::string(504, 'p'), true},
      {"one byte", "x", true},
      {"tab", "pass\tword", true},
      {"spaces kept", " p w ", true},
      {"non-ASCII", "pässwörd", true},
      {"505 bytes", std::string(505, 'p'), false},
      {"empty", "", false},
      {"line feed", "pass\nword", false},
      {"carriage return", "pass\rword", false},
      {"NUL", "pass\0word"s, false},
  };
  for (const Limit& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = ServerPassword::create(secret(c.text));
    ASSERT_EQ(p.has_value(), c.accepted);
    if (c.accepted) EXPECT_EQ(p->secret(), c.text);
    else EXPECT_EQ(p.error().display(), "Enter a valid server password of at most 504 bytes.");
  }
  // By now each p of the loop is gone, so the accepted passwords are covered as well as the
  // refused ones.
  EXPECT_TRUE(all_zero());
}

TEST_F(ServerPasswordTest, ARefusedPasswordIsErasedBeforeTheSentenceReturns) {
  SecretBuffer text;
  text.reserve(64);  // spare room must be erased too
  text.append("hunter2\n");
  // Taken before the move: the check below needs the same allocation to pass into create, and
  // matches it by address and by its full capacity of 64.
  const char* address = text.data();
  auto p = ServerPassword::create(std::move(text));
  ASSERT_FALSE(p);
  // Both text and p are still in scope, so the release must have happened in the create statement
  // and not at the end of the test.
  EXPECT_TRUE(erased(address, 64));
  EXPECT_EQ(p.error().display().find("hunter2"), std::string::npos);
}

TEST_F(ServerPasswordTest, ATextThatGrewLeavesNoCopyBehindWhenRefused) {
  SecretBuffer text("abc");
  text.append(std::string(600, 'x'));  // grows: the first allocation is released here
  // all_zero is also true for an empty list, so this makes sure that there is a released
  // allocation to look at.
  ASSERT_FALSE(released().empty());
  ASSERT_FALSE(ServerPassword::create(std::move(text)));  // 603 bytes: refused
  EXPECT_GE(released().size(), 2u);
  EXPECT_TRUE(all_zero());
}

TEST_F(ServerPasswordTest, StoredValuesAreHeaderNulPassword) {
  auto p = *ServerPassword::create(secret("sëcret pass"));
  EXPECT_EQ(p.keyring_value().view(), "kivo-pass-1\0sëcret pass"s);
  // The header's size counts its closing NUL: 15 characters and one NUL. A header given to
  // keyring_value_with has to bring its own.
  EXPECT_EQ(ServerPassword::nickserv_header.size(), 16u);
  EXPECT_EQ(p.keyring_value_with(ServerPassword::nickserv_header).view(), "kivo-nickserv-1\0sëcret pass"s);
}

TEST_F(ServerPasswordTest, StoredValueIsBuiltInOneAllocationAndErased) {
  auto p = *ServerPassword::create(secret(std::string(504, 'z')));
  const char* address = nullptr;
  {
    SecretBuffer value = p.keyring_value();
    address = value.data();
    EXPECT_EQ(value.size(), 12u + 504u);
    EXPECT_EQ(value.capacity(), value.size());
    // Growth would release the old block, and p is still alive, so an empty list shows that all
    // 516 bytes were set aside before the password was copied in.
    EXPECT_TRUE(released().empty()) << "the value grew after holding part of the password";
  }
  EXPECT_TRUE(erased(address, 12 + 504));
}

TEST_F(ServerPasswordTest, NickServLinesAreFormattedAndSelfErasing) {
  auto p = *ServerPassword::create(secret("s3cret"));
  EXPECT_EQ(p.identify_line("alice").view(), "NICKSERV IDENTIFY alice s3cret");
  const char* address = nullptr;
  {
    SecretBuffer line = p.regain_line("bob");
    EXPECT_EQ(line.view(), "NICKSERV REGAIN bob s3cret");
    EXPECT_EQ(line.capacity(), line.size());
    address = line.data();
  }
  EXPECT_TRUE(erased(address, std::string_view("NICKSERV REGAIN bob s3cret").size()));
  // No line limit here: the callers apply theirs.
  auto longest = *ServerPassword::create(secret(std::string(504, 'q')));
  // The 18 is "NICKSERV IDENTIFY " with its last space and the 1 is the space before the password,
  // 623 bytes in all.
  EXPECT_EQ(longest.identify_line(std::string(100, 'a')).size(), 18u + 100 + 1 + 504);
}

TEST_F(ServerPasswordTest, ReadsOnlyItsOwnStoredValue) {
  auto p = *ServerPassword::create(secret("pw"));
  // The value passed in is a temporary that dies with this statement, so back must own its copy of
  // the password.
  auto back = ServerPassword::from_keyring(p.keyring_value().view());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);

  auto nickserv = ServerPassword::from_keyring(p.keyring_value_with(ServerPassword::nickserv_header).view(),
                                               ServerPassword::nickserv_header);
  ASSERT_TRUE(nickserv);
  EXPECT_EQ(nickserv->secret(), "pw");

  // Without a second argument the server password header is expected, so a NickServ value is
  // refused. The values after it begin correctly but have an empty password, a line feed, a byte
  // that is not UTF-8, or no NUL.
  EXPECT_FALSE(ServerPassword::from_keyring(p.keyring_value_with(ServerPassword::nickserv_header).view()));
  EXPECT_FALSE(ServerPassword::from_keyring("kivo-pass-1\0"s));
  EXPECT_FALSE(ServerPassword::from_keyring("kivo-pass-1\0two\nlines"s));
  EXPECT_FALSE(ServerPassword::from_keyring("kivo-pass-1\0\xff"s));
  EXPECT_FALSE(ServerPassword::from_keyring("kivo-pass-1"));
  EXPECT_TRUE(all_zero());
}

class SaslPlainTest : public ErasureTest {};

TEST_F(SaslPlainTest, NeedsBothPartsWithoutNulAndAtMost4096BytesTogether) {
  struct Case {
    const char* what;
    std::string username;
    std::string password;
    bool accepted;
  };
  // The limit applies to the sum: 96 + 4000 = 4096 passes, 97 + 4000 does not. Line breaks are
  // allowed but a NUL is not; in the stored value a NUL divides the two parts.
  const Case cases[] = {
      {"4096 together", std::string(96, 'u'), std::string(4000, 'p'), true},
      {"one byte each", "u", "p", true},
      {"spaces and line breaks", "u ser", "p\r\nw", true},
      {"4097 together", std::string(97, 'u'), std::string(4000, 'p'), false},
      {"empty user name", "", "p", false},
      {"empty password", "u", "", false},
      {"NUL in user name", "u\0v"s, "p", false},
      {"NUL in password", "u", "p\0q"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = SaslPlain::create(c.username, secret(c.password));
    ASSERT_EQ(s.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(s->username(), c.username);
      EXPECT_EQ(s->password(), c.password);
    } else {
      EXPECT_EQ(s.error().display(), "Enter a valid SASL username and password.");
    }
  }
  EXPECT_TRUE(all_zero());
}

TEST_F(SaslPlainTest, ARefusedPasswordIsErased) {
  SecretBuffer password("correct horse");
  const char* address = password.data();
  // Here the user name is what is wrong, and the password has to be erased all the same; 13 is the
  // length of "correct horse".
  ASSERT_FALSE(SaslPlain::create("", std::move(password)));
  EXPECT_TRUE(erased(address, 13));
}

TEST_F(SaslPlainTest, StoredValueRoundTripsAndIsBuiltInOneAllocation) {
  auto s = *SaslPlain::create("jöhn", secret("pa ss"));
  const char* address = nullptr;
  {
    SecretBuffer value = s.keyring_value();
    EXPECT_EQ(value.view(), "kivo-sasl-1\0jöhn\0pa ss"s);
    EXPECT_EQ(value.capacity(), value.size());
    EXPECT_TRUE(released().empty());
    address = value.data();
    auto back = SaslPlain::from_keyring(value.view());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  EXPECT_TRUE(erased(address, std::string_view("kivo-sasl-1\0jöhn\0pa ss"s).size()));
  EXPECT_TRUE(all_zero());
}

TEST_F(SaslPlainTest, MalformedStoredValuesReadAsNothing) {
  // The byte \xc3 opens a two-byte UTF-8 sequence, so followed by a NUL or by the end it is
  // malformed. The header with its NUL takes 12 bytes, one more than the last value has.
  const std::string bad[] = {
      "kivo-sasl-1\0userpass"s,      // no NUL after the user name
      "kivo-sasl-1\0\0pass"s,        // empty user name
      "kivo-sasl-1\0user\0"s,        // empty password
      "kivo-sasl-1\0us\xc3\0pass"s,  // user name not UTF-8
      "kivo-sasl-1\0user\0\xc3"s,    // password not UTF-8
      "kivo-pass-1\0user\0pass"s,    // another header
      "kivo-sasl-1"s,                // shorter than the header and NUL
  };
  for (const std::string& value : bad) EXPECT_FALSE(SaslPlain::from_keyring(value)) << value;
  // The password is everything after the first NUL, later NULs included, and then refused.
  EXPECT_FALSE(SaslPlain::from_keyring("kivo-sasl-1\0user\0pa\0ss"s));
}

class ProxyPasswordTest : public ErasureTest {};

TEST_F(ProxyPasswordTest, AcceptsOneTo255BytesWithoutNul) {
  // Unlike a server password, this one may hold line breaks.
  const Limit cases[] = {
      {"255 bytes", std::string(255, 'p'), true},
      {"line feed", "two\nlines\r", true},
      {"256 bytes", std::string(256, 'p'), false},
      {"empty", "", false},
      {"NUL", "a\0b"s, false},
  };
  for (const Limit& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = ProxyPassword::create(secret(c.text));
    ASSERT_EQ(p.has_value(), c.accepted);
    if (c.accepted) EXPECT_EQ(p->secret(), c.text);
    else EXPECT_EQ(p.error().display(), "Enter a proxy password of at most 255 bytes.");
  }
  EXPECT_TRUE(all_zero());
}

TEST_F(ProxyPasswordTest, StoredValueRoundTrips) {
  auto p = *ProxyPassword::create(secret("prøxy\npw"));
  SecretBuffer value = p.keyring_value();
  EXPECT_EQ(value.view(), "kivo-proxy-1\0prøxy\npw"s);
  EXPECT_EQ(value.capacity(), value.size());
  auto back = ProxyPassword::from_keyring(value.view());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST_F(ProxyPasswordTest, MalformedStoredValuesReadAsNothing) {
  auto server = *ServerPassword::create(secret("pw"));
  // A matching header is not enough, because the payload is held to the rules of create: the last
  // value has its 13 header bytes right and fails for the 256 that follow.
  const std::string bad[] = {
      "kivo-proxy-"s,                            // shorter than 13 bytes
      "kivo-proxy-1"s,                           // the header without its NUL
      "kivo-proxy-1\0"s,                         // header and NUL only
      std::string(server.keyring_value().view()),  // another secret's value
      "kivo-proxy-2\0pw"s,                       // another version
      "kivo-proxy-1\0p\xffw"s,                   // not UTF-8
      "kivo-proxy-1\0p\0w"s,                     // NUL in the payload
      "kivo-proxy-1\0"s + std::string(256, 'p'),  // refused by the constructor
  };
  for (const std::string& value : bad) EXPECT_FALSE(ProxyPassword::from_keyring(value)) << value;
  EXPECT_TRUE(all_zero());
}

}  // namespace
}  // namespace kivo_core
