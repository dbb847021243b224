// The bouncer networks extension as text: tag-value escaping, request names, BOUNCER NETWORK
// lines, attribute texts and the network named by a user name.
#include "irc/protocol/bouncer_networks.hpp"

#include "credentials/server_password.hpp"
#include "irc/protocol/tag_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo_core::irc {
namespace {

// Escaping changes only the blank, the semicolon and the backslash here: CR, LF and "=" come out
// as they went in. Unescaping knows more, as it also turns "\r" and "\n" written as escapes into
// the control characters, so the two directions need separate checks.
TEST(TagValue, EscapesAndUnescapes) {
  EXPECT_EQ(escape_tag_value("a b;c\\d\r\n="), "a\\sb\\:c\\\\d\r\n=");
  EXPECT_EQ(escape_tag_value(""), "");

  struct Case {
    std::string escaped, plain;
  };
  const std::vector<Case> cases = {
      {"a\\sb\\:c\\\\d", "a b;c\\d"},
      {"\\r\\n", "\r\n"},
      {"\\x\\;", "x;"},  // unknown escapes keep the character
      {"end\\", "end"},  // a backslash at the very end is dropped
      {"\\\\s", "\\s"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_tag_value(c.escaped), c.plain) << c.escaped;

  // Holds a backslash followed by "s" and by ":" as plain text. They survive the round trip only
  // if the backslash itself is escaped: "\s" is written as "\\s" and read back as two characters,
  // not as a blank.
  const std::string awkward = "x \\ ; \r\n\\s\\:;;  ";
  EXPECT_EQ(unescape_tag_value(escape_tag_value(awkward)), awkward);
}

// The name is matched in any letter case and the answer is the upper-case spelling, so
// "ChangeNetwork" gives "CHANGENETWORK".
TEST(NetworkRequest, KnowsTheThreeRequests) {
  EXPECT_EQ(network_request("addnetwork"), std::optional<std::string_view>("ADDNETWORK"));
  EXPECT_EQ(network_request("ChangeNetwork"), std::optional<std::string_view>("CHANGENETWORK"));
  EXPECT_EQ(network_request("DELNETWORK"), std::optional<std::string_view>("DELNETWORK"));
  // The match covers the whole word: "ADDNETWORKS" is one letter too long and "NETWORK" is only
  // the common ending, so neither counts.
  for (const std::string_view other : {"LISTNETWORKS", "BIND", "ADDNETWORKS", "", "NETWORK"})
    EXPECT_EQ(network_request(other), std::nullopt) << other;
}

// A read BOUNCER line as text: "none", "removed <netid>" or the network's JSON.
std::string shown(const BouncerLine& line) {
  if (const auto* removal = std::get_if<NetworkRemoval>(&line)) return "removed " + removal->netid;
  // With neither a removal nor a network in the variant both lookups give null, and the line reads
  // as "none".
  const auto* network = std::get_if<BouncerNetwork>(&line);
  if (!network) return "none";
  std::string json;
  append_json(*network, json);
  return json;
}

// The command word is matched in any letter case, the netid has to be there, and the attributes
// may be left out or empty, which still gives a network. A fourth parameter makes the whole line
// "none".
TEST(BouncerNetworkLine, Reading) {
  struct Case {
    // These are views, so id64 and id65 have to be declared before the table and live as long as
    // it does.
    std::vector<std::string_view> params;
    std::string expected;
  };
  // The two sides of the netid limit: 64 bytes are read, 65 are not.
  const std::string id64(64, '7');
  const std::string id65(65, '7');
  // Attribute texts are split at ";" before escapes are undone: "name=My\snet\:\\" stays one piece
  // and becomes "My net;\", whose backslash the JSON doubles. Only the first "=" parts key from
  // value, so "a=b=c" gives the key "a" with "b=c".
  const std::vector<Case> cases = {
      {{"NETWORK", "42", "name=Home;host=irc.example"}, R"({"netid":"42","attributes":{"host":"irc.example","name":"Home"}})"},
      {{"network", "42"}, R"({"netid":"42","attributes":{}})"},
      {{"NETWORK", "42", ""}, R"({"netid":"42","attributes":{}})"},
      {{"NETWORK", "42", "*"}, "removed 42"},
      // Keys sorted by byte order; of a repeated key the last value wins.
      {{"NETWORK", "1", "tls=1;host=h;name=n"}, R"({"netid":"1","attributes":{"host":"h","name":"n","tls":"1"}})"},
      {{"NETWORK", "1", "name=a;tls=0;name=b"}, R"({"netid":"1","attributes":{"name":"b","tls":"0"}})"},
      // Escapes undone, empty pieces skipped, a bare key, "=" inside a value, an empty key.
      {{"NETWORK", "1", ";;name=My\\snet\\:\\\\;state;a=b=c;=x;"},
       R"({"netid":"1","attributes":{"":"x","a":"b=c","name":"My net;\\","state":""}})"},
      {{"NETWORK", id64, "*"}, "removed " + id64},
      {{"NETWORK", id65, "name=x"}, "none"},
      {{"NETWORK", "4 2", "name=x"}, "none"},
      {{"NETWORK", "", "name=x"}, "none"},
      {{"NETWORK", "a\x7f", "name=x"}, "none"},
      {{"NETWORK", "a\xc2\x85", "name=x"}, "none"},      // U+0085, a C1 control
      {{"NETWORK", "a\xc2\xa0", "name=x"}, "none"},      // no-break space
      {{"NETWORK", "a\xe3\x80\x80", "name=x"}, "none"},  // ideographic space
      {{"NETWORK", "\xc3\xa9t\xc3\xa9", "*"}, "removed \xc3\xa9t\xc3\xa9"},
      {{"NETWORK", "42", "name=x", "extra"}, "none"},
      {{"NETWORK"}, "none"},
      {{"NETWORKS", "42"}, "none"},
      {{}, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(bouncer_network(c.params)), c.expected) << c.params.size();
}

// The network runs from the first slash to the next "@" after it: "u/a/b@c@d" gives "a/b", while
// the "@" in "u@x/net" comes too early to matter. No slash, or nothing between the two marks,
// gives no network.
TEST(NetworkInUsername, TakesTheTextAfterTheSlash) {
  struct Case {
    std::string_view username;
    std::optional<std::string> network;
  };
  const std::vector<Case> cases = {
      {"user/net@client", "net"}, {"user/net", "net"},   {"user", std::nullopt}, {"user/@client", std::nullopt},
      {"user/", std::nullopt},    {"u/a/b@c@d", "a/b"}, {"u@x/net", "net"},     {"/net@", "net"},
  };
  for (const auto& c : cases) EXPECT_EQ(network_in_username(c.username), c.network) << c.username;
}

// The attribute text, or the refusal.
std::string attributes(const NetworkSettings& settings, std::optional<std::string_view> password = std::nullopt,
                       bool include_empty = false, bool tls = true) {
  std::optional<ServerPassword> pass;
  // The result of create() is used unchecked, so callers may pass only passwords it accepts.
  if (password) pass = *ServerPassword::create(SecretBuffer(*password));
  // A null pointer stands for no password. The `tls` argument decides whether a password may be
  // included and is separate from settings.tls, which is what the "tls=" item shows.
  auto text = network_attributes(settings, pass ? &*pass : nullptr, include_empty, tls);
  return text ? std::string(text->view()) : "refused: " + text.error().text;
}

// A valid minimum: the port stays unset and is not written, while tls is written even when off.
NetworkSettings home() {
  NetworkSettings s;
  s.name = "Home";
  s.host = "irc.example";
  return s;
}

TEST(NetworkAttributes, Checks) {
  const std::string refused = "refused: ";
  struct Case {
    std::string what;
    NetworkSettings settings;
    std::string expected;
  };
  // Each case starts from a fresh home() and changes it alone, so a refusal can only come from
  // that change.
  auto with = [](auto change) {
    NetworkSettings s = home();
    change(s);
    return s;
  };
  const std::string ok = "name=Home;host=irc.example;tls=0";
  // Name length is measured before trimming: a blank and 200 letters make 201 bytes and are
  // refused, though 200 would remain. The NUL case gives its length, 5, because a plain literal
  // would end at the NUL and leave the valid name "Ho".
  const std::vector<Case> cases = {
      {"plain", home(), ok},
      {"name of 200 bytes", with([](auto& s) { s.name = std::string(200, 'n'); }),
       "name=" + std::string(200, 'n') + ";host=irc.example;tls=0"},
      {"name of 201 bytes", with([](auto& s) { s.name = std::string(201, 'n'); }), refused + std::string(network_name_refusal)},
      {"201 bytes before trimming", with([](auto& s) { s.name = " " + std::string(200, 'n'); }),
       refused + std::string(network_name_refusal)},
      {"trimmed", with([](auto& s) { s.name = "\t Home \xe3\x80\x80"; }), ok},
      {"only blanks", with([](auto& s) { s.name = "   "; }), refused + std::string(network_name_refusal)},
      {"two lines", with([](auto& s) { s.name = "Ho\nme"; }), refused + std::string(network_name_refusal)},
      {"NUL", with([](auto& s) { s.name = std::string("Ho\0me", 5); }), refused + std::string(network_name_refusal)},
      {"empty host", with([](auto& s) { s.host = ""; }), refused + std::string(network_host_refusal)},
      {"host with a space", with([](auto& s) { s.host = "irc example"; }), refused + std::string(network_host_refusal)},
      {"host of 256 bytes", with([](auto& s) { s.host = std::string(256, 'h'); }), refused + std::string(network_host_refusal)},
      {"host of 255 bytes", with([](auto& s) { s.host = std::string(255, 'h'); }),
       "name=Home;host=" + std::string(255, 'h') + ";tls=0"},
      {"port 0", with([](auto& s) { s.port = 0; }), refused + std::string(network_port_refusal)},
      {"port and tls", with([](auto& s) { s.port = 6697, s.tls = true; }), "name=Home;host=irc.example;port=6697;tls=1"},
      {"channel as nickname", with([](auto& s) { s.nickname = "#me"; }), refused + std::string(network_nickname_refusal)},
      {"username with a space", with([](auto& s) { s.username = "a b"; }), refused + std::string(network_username_refusal)},
      {"real name of 201 bytes", with([](auto& s) { s.realname = std::string(201, 'r'); }),
       refused + std::string(network_realname_refusal)},
      {"real name with CR", with([](auto& s) { s.realname = "a\rb"; }), refused + std::string(network_realname_refusal)},
      {"escaped name", with([](auto& s) { s.name = "My; net\\"; }), "name=My\\:\\snet\\\\;host=irc.example;tls=0"},
      {"all items", with([](auto& s) { s.nickname = "kivo", s.username = "kv", s.realname = "K V"; }),
       ok + ";nickname=kivo;username=kv;realname=K\\sV"},
  };
  for (const auto& c : cases) EXPECT_EQ(attributes(c.settings), c.expected) << c.what;
}

TEST(NetworkAttributes, EmptyItemsOnlyForAChange) {
  EXPECT_EQ(attributes(home(), std::nullopt, false), "name=Home;host=irc.example;tls=0");
  // Only the three identity items appear empty; an unset port and a missing password are still
  // left out.
  EXPECT_EQ(attributes(home(), std::nullopt, true), "name=Home;host=irc.example;tls=0;nickname=;username=;realname=");
}

TEST(NetworkAttributes, Password) {
  // The password is escaped like any other value and comes last.
  EXPECT_EQ(attributes(home(), "p\\w d;"), "name=Home;host=irc.example;tls=0;pass=p\\\\w\\sd\\:");
  // Without TLS the password is refused before the length is looked at, but after the fields.
  NetworkSettings long_one = home();
  long_one.realname = std::string(200, 'r');
  EXPECT_EQ(attributes(long_one, std::string(400, 'p'), false, false), "refused: " + std::string(network_password_refusal));
  NetworkSettings bad_name = home();
  bad_name.name = "";
  EXPECT_EQ(attributes(bad_name, "pw", false, false), "refused: " + std::string(network_name_refusal));
}

TEST(NetworkAttributes, LengthEdge) {
  // "name=" 200 ";host=h;tls=0" ";realname=" R: 228 + R bytes.
  NetworkSettings s;
  s.name = std::string(200, 'n');
  s.host = "h";
  // 228 + 194 = 422 bytes, the longest text accepted; one more letter makes 423.
  s.realname = std::string(194, 'r');
  const std::string accepted = attributes(s);
  EXPECT_EQ(accepted.size(), 422u) << accepted;
  s.realname += 'r';
  EXPECT_EQ(attributes(s), "refused: " + std::string(network_settings_too_long));
  // Escaping counts: one blank less in the real name, but written as "\s".
  s.realname = std::string(193, 'r') + " ";
  // 193 letters and the two bytes of "\s" make 228 + 195 = 423, although the real name has 194
  // bytes, as in the accepted case.
  EXPECT_EQ(attributes(s), "refused: " + std::string(network_settings_too_long));
}

TEST(NetworkAttributes, RefusedTextIsErased) {
  // Static because the hook's lambda captures nothing and could not name a local vector; it
  // therefore keeps its contents if the test is repeated, hence the clear.
  static std::vector<std::string> released;
  released.clear();
  // Copies the full capacity, not just the used length, so bytes left behind the end of the text
  // would show too.
  SecretBuffer::set_release_hook([](const char* data, std::size_t capacity) { released.emplace_back(data, capacity); });
  NetworkSettings s = home();
  // Each field is within its own limit, so only the total, 32 + 210 + 306 = 548 bytes, causes the
  // refusal.
  s.realname = std::string(200, 'r');
  EXPECT_EQ(attributes(s, std::string(300, 'p')), "refused: " + std::string(network_settings_too_long));
  // Taken off before the assertions, since a failing ASSERT leaves the test at once and the hook
  // would go on recording in later tests.
  SecretBuffer::set_release_hook(nullptr);
  // With nothing recorded the loop below would pass without checking a byte.
  ASSERT_FALSE(released.empty());
  for (const auto& bytes : released) EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace kivo_core::irc
