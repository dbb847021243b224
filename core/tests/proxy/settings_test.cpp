/*
 * Covers proxy settings before any connection is made: cleaning them, writing and reading them as
 * JSON, and choosing between a server's own settings and the profile's. Cleaning trims, unwraps
 * and fills in defaults, or answers with one of two sentences. Reading and choosing do neither, so
 * a caller that needs checked values has to call cleaned() itself. Most rules are kept as table
 * rows, where an empty error text marks a row that must succeed.
 */
#include "proxy/settings.hpp"

#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_core::proxy {
namespace {

using K = ProxyKind;

// The tables compare whole sentences, so a change of wording in the code must be made here too.
constexpr std::string_view bad_address = "Enter the proxy's address and port.";
constexpr std::string_view bad_username = "Enter a proxy username of at most 255 bytes, without a colon for HTTP proxies.";

// One row of the cleaning table. A refused row leaves `out` at its default, and nothing compares
// it.
struct CleanCase {
  const char* name;
  ProxySettings in;
  ProxySettings out;         // when `refusal` is empty
  std::string_view refusal;  // the sentence, or empty for success
};

class Cleaning : public ::testing::TestWithParam<CleanCase> {};

// Cleaning runs on a const input, so the result is a new value and the row stays as written.
TEST_P(Cleaning, GivesSettingsOrSentence) {
  const CleanCase& c = GetParam();
  auto r = c.in.cleaned();
  if (c.refusal.empty()) {
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, c.out);
  } else {
    // The streamed *r is evaluated only when the assertion fails, which is when r does hold
    // settings.
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().text, c.refusal);
  }
}

// The longest username accepted and the shortest refused; the limit counts bytes, not characters.
const std::string user255(255, 'u');
const std::string user256(256, 'u');

// Port 0 becomes 9050 for Tor but is refused for SOCKS5 and HTTP. Brackets may hold only an IPv6
// address: "[::1]" becomes "::1", while "[proxy.example]" and "[]" are refused. Without brackets a
// colon is accepted only as part of an IPv6 address, so "proxy.example:1080" fails. Spaces,
// Unicode ones included, are trimmed at the ends but refused inside a host. The last row breaks
// both rules and gets the address sentence, which fixes the order of the checks.
INSTANTIATE_TEST_SUITE_P(
    Table, Cleaning,
    ::testing::Values(
        CleanCase{"TorDefaults", {K::tor, "", 0, "bob"}, {K::tor, "127.0.0.1", 9050, ""}, {}},
        CleanCase{"TorKeepsGivenAddress", {K::tor, " 10.1.2.3 ", 9150, ""}, {K::tor, "10.1.2.3", 9150, ""}, {}},
        CleanCase{"TorBracketedIpv6", {K::tor, "[::1]", 0, ""}, {K::tor, "::1", 9050, ""}, {}},
        CleanCase{"TorHostStillChecked", {K::tor, "a/b", 9050, ""}, {}, bad_address},
        CleanCase{"NoneForgetsEverything", {K::none, " [bad ", 8080, "a:b\n"}, {}, {}},
        CleanCase{"Socks5Plain", {K::socks5, "proxy.example", 1080, ""}, {K::socks5, "proxy.example", 1080, ""}, {}},
        CleanCase{"TrimsUnicodeSpace", {K::http, "\u3000proxy.example\u2003", 3128, "\u00a0alice\t"},
                  {K::http, "proxy.example", 3128, "alice"}, {}},
        CleanCase{"BracketedIpv6WithSpaces", {K::socks5, "  [2001:db8::7]  ", 1080, ""},
                  {K::socks5, "2001:db8::7", 1080, ""}, {}},
        CleanCase{"BareIpv6", {K::http, "::1", 8080, ""}, {K::http, "::1", 8080, ""}, {}},
        CleanCase{"BracketedNameRefused", {K::socks5, "[proxy.example]", 1080, ""}, {}, bad_address},
        CleanCase{"EmptyBracketsRefused", {K::socks5, "[]", 1080, ""}, {}, bad_address},
        CleanCase{"ColonNotIpv6Refused", {K::socks5, "proxy.example:1080", 1080, ""}, {}, bad_address},
        CleanCase{"EmptyHostRefused", {K::socks5, "", 1080, ""}, {}, bad_address},
        CleanCase{"BlankHostRefused", {K::http, " \t ", 8080, ""}, {}, bad_address},
        CleanCase{"Socks5PortZero", {K::socks5, "proxy.example", 0, ""}, {}, bad_address},
        CleanCase{"HttpPortZero", {K::http, "proxy.example", 0, ""}, {}, bad_address},
        CleanCase{"InnerSpace", {K::socks5, "proxy example", 1080, ""}, {}, bad_address},
        CleanCase{"InnerNoBreakSpace", {K::socks5, "proxy\u00a0example", 1080, ""}, {}, bad_address},
        CleanCase{"Slash", {K::socks5, "proxy/x", 1080, ""}, {}, bad_address},
        CleanCase{"At", {K::socks5, "user@proxy", 1080, ""}, {}, bad_address},
        CleanCase{"C1Control", {K::socks5, "proxy\u0085x", 1080, ""}, {}, bad_address},
        CleanCase{"HttpUserColon", {K::http, "proxy.example", 8080, "a:b"}, {}, bad_username},
        CleanCase{"Socks5UserColon", {K::socks5, "proxy.example", 1080, "a:b"}, {K::socks5, "proxy.example", 1080, "a:b"}, {}},
        CleanCase{"User255", {K::socks5, "p", 1080, user255}, {K::socks5, "p", 1080, user255}, {}},
        CleanCase{"User256", {K::socks5, "p", 1080, user256}, {}, bad_username},
        CleanCase{"UserControl", {K::socks5, "p", 1080, "a\x01z"}, {}, bad_username},
        CleanCase{"UserDelete", {K::http, "p", 8080, "a\x7fz"}, {}, bad_username},
        CleanCase{"AddressCheckedBeforeUser", {K::http, "", 8080, "a:b"}, {}, bad_address}),
    [](const auto& info) { return std::string(info.param.name); });

// All four keys are written even when empty, in this fixed order, since the comparison is on the
// exact text.
TEST(ProxySettingsJson, WritesKeysInOrder) {
  EXPECT_EQ(to_json(ProxySettings{}), R"({"kind":"none","host":"","port":0,"username":""})");
  EXPECT_EQ(to_json(ProxySettings{K::tor, "127.0.0.1", 9050, ""}),
            R"({"kind":"tor","host":"127.0.0.1","port":9050,"username":""})");
  // The quote is escaped but the accented letter stays as plain UTF-8; 65535 is the largest port
  // that fits.
  EXPECT_EQ(to_json(ProxySettings{K::http, "h\"x", 65535, "\u00e9"}),
            "{\"kind\":\"http\",\"host\":\"h\\\"x\",\"port\":65535,\"username\":\"\u00e9\"}");
}

TEST(ProxySettingsJson, RoundTrips) {
  for (const ProxySettings& s : {ProxySettings{}, ProxySettings{K::socks5, "::1", 1, "a:b"},
                                 ProxySettings{K::http, "proxy.example", 3128, "alice"}}) {
    // The JSON text is a temporary and gone after this line, so the settings must not point into
    // it.
    auto back = read_proxy_settings(to_json(s));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, s);
  }
}

// One row for the reader: on success `out` is compared, on failure only the sentence.
struct ReadCase {
  const char* text;
  ProxySettings out;
  std::string error;  // empty for success
};

// Settings may come as an object or as an array in the order kind, host, port, username. Missing
// keys or trailing elements keep their defaults, so ["socks5","h",1080] has an empty username, but
// a fifth element is an error. Unknown keys are skipped with their nested values, while a repeated
// known key is refused. Variant names are case-sensitive: "Tor" is not "tor".
TEST(ProxySettingsJson, Reads) {
  const std::vector<ReadCase> cases = {
      {"{}", {}, ""},
      {R"({"kind":"socks5"})", {K::socks5, "", 0, ""}, ""},
      {R"({"port":1080,"kind":"http","extra":[1,{}],"host":"h"})", {K::http, "h", 1080, ""}, ""},
      {R"(["tor"])", {K::tor, "", 0, ""}, ""},
      {R"(["socks5","h",1080])", {K::socks5, "h", 1080, ""}, ""},
      {R"(["http","h",8080,"u"])", {K::http, "h", 8080, "u"}, ""},
      {"[]", {}, ""},
      {R"(["http","h",8080,"u",1])", {}, "invalid length 5, expected fewer elements in array"},
      {R"({"kind":"tor","kind":"none"})", {}, "duplicate field `kind`"},
      {R"({"kind":"Tor"})", {}, "unknown variant `Tor`, expected one of `none`, `tor`, `socks5`, `http`"},
      {R"({"kind":3})", {}, "invalid type: integer `3`, expected variant identifier"},
      {R"({"port":70000})", {}, "invalid value: integer `70000`, expected u16"},
      {R"({"port":-1})", {}, "invalid value: integer `-1`, expected u16"},
      {R"({"port":"80"})", {}, "invalid type: string \"80\", expected u16"},
      {R"({"host":null})", {}, "invalid type: null, expected a string"},
      {R"("tor")", {}, "invalid type: string \"tor\", expected struct ProxySettings"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_proxy_settings(std::string_view(c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

// Each of these values would be trimmed or refused by cleaned(), yet the reader returns them
// unchanged.
TEST(ProxySettingsJson, ReadingDoesNotValidate) {
  auto r = read_proxy_settings(std::string_view(R"({"kind":"http","host":" a b ","port":0,"username":"x:y"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ProxySettings{K::http, " a b ", 0, "x:y"}));
}

// The profile is a callback, so the counter can prove it is not asked when the server has settings
// of its own.
TEST(ChoosingProxy, ServerSettingsWinWithoutAskingTheProfile) {
  int calls = 0;
  const ProfileProxy profile = [&calls]() -> Result<ProxySettings, TextError> {
    ++calls;
    return ProxySettings{K::tor, "", 0, ""};
  };
  // The outer spaces and port 0 would not survive cleaning, so an equal result shows that choose()
  // only picks.
  const ProxySettings own{K::http, " not cleaned ", 0, "u"};
  auto chosen = choose(42, own, profile);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (ChosenProxy{own, 42}));
  EXPECT_TRUE(chosen->from_server());
  EXPECT_EQ(calls, 0);

  // Without own settings the profile is asked once and the 42 is dropped, which is what makes
  // from_server() false.
  chosen = choose(42, std::nullopt, profile);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (ChosenProxy{ProxySettings{K::tor, "", 0, ""}, std::nullopt}));
  EXPECT_FALSE(chosen->from_server());
  EXPECT_EQ(calls, 1);
}

// A failing profile must come back as its error. Treating it as settings of kind none would
// quietly mean connecting without a proxy.
TEST(ChoosingProxy, PassesTheProfileSentenceOn) {
  const ProfileProxy broken = []() -> Result<ProxySettings, TextError> {
    return TextError::of("The local profile is unavailable.");
  };
  auto chosen = choose(7, std::nullopt, broken);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().text, "The local profile is unavailable.");
}

TEST(ChoosingProxy, TakesPasswordOnlyForALoginOfSocks5OrHttp) {
  struct Case {
    ProxyKind kind;
    const char* username;
    bool takes;
  };
  const Case cases[] = {
      {K::socks5, "alice", true}, {K::http, " alice ", true}, {K::socks5, "", false},
      {K::http, " \u3000\t", false}, {K::tor, "alice", false}, {K::none, "alice", false},
  };
  for (const Case& c : cases) {
    // The quotes make blank usernames visible in a failure message.
    SCOPED_TRACE(std::string(to_string(c.kind)) + " '" + c.username + "'");
    const ChosenProxy chosen{ProxySettings{c.kind, "h", 1, c.username}, std::nullopt};
    EXPECT_EQ(chosen.takes_password(), c.takes);
  }
}

}  // namespace
}  // namespace kivo_core::proxy
