// The server details document and the new-server input: reading, writing, cleaning and the
// order in which their rules refuse.

#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "servers/records/details.hpp"
#include "servers/records/new_server.hpp"
#include "tls/fingerprint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_core::servers {
namespace {

// The exact text to_json gives for a default-constructed ServerDetails. It is compared byte for
// byte and also read back, so a new field, another key order or another default has to be changed
// here too.
constexpr std::string_view defaults_json =
    R"({"altNicknames":[],"username":"","realname":"","autojoin":[],"onConnect":[],"regain":false,)"
    R"("trustedRoots":[],"trustedCertificates":[],"proxy":null,"websocket":null})";

// A fingerprint of 32 pairs, each the two given characters.
std::string fingerprint(std::string_view pair) {
  std::string out;
  for (int i = 0; i < 32; ++i) {
    // The colon goes before every pair but the first, so 32 pairs get 31 colons and the result is
    // 95 characters, such as "AB:AB:...:AB".
    if (i) out.push_back(':');
    out.append(pair);
  }
  return out;
}

// A root whose Base64 and fingerprint agree.
tls::TrustedRoot good_root() {
  // These bytes need not form a certificate. Cleaning accepts the root below because the Base64
  // decodes and the hash matches, so the tests need no real certificate.
  const std::string der = "not a certificate, only bytes that hash";
  return {base64::encode(der), tls::sha256_fingerprint(der)};
}

// Joins the two texts without escaping. That works because neither Base64 nor a fingerprint holds
// a quote or a backslash; a root with other text would give broken JSON.
std::string root_json(const tls::TrustedRoot& root) {
  return R"({"der":")" + root.der + R"(","sha256":")" + root.sha256 + R"("})";
}

// Reads a document that the test expects to be readable. A failure is recorded with its text, and
// the defaults are returned so that the test can go on without touching a missing value.
ServerDetails read(std::string_view text) {
  auto d = read_server_details(text);
  EXPECT_TRUE(d) << text << ": " << d.error().text;
  return d ? *d : ServerDetails{};
}

// --- Reading and writing -----------------------------------------------------------------------

TEST(ServerDetailsJson, EmptyObjectIsTheDefaultsAndWritesEveryKeyInOrder) {
  const ServerDetails d = read("{}");
  EXPECT_EQ(d, ServerDetails{});
  EXPECT_EQ(to_json(d), defaults_json);
  // The defaults must pass their own cleaning unchanged: an empty username, empty lists, no proxy
  // and no WebSocket path are all valid and are not filled in.
  auto clean = d.cleaned();
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_EQ(*clean, d);
  EXPECT_EQ(read(defaults_json), d);
}

// Sets every field to something other than its default, so a field that is lost in writing or
// reading makes the last comparison fail.
TEST(ServerDetailsJson, FullDocumentRoundTrips) {
  ServerDetails d;
  d.alt_nicknames = {"me_", "me__"};
  d.username = "ident";
  // The quotes have to be escaped when written. Only the read-back at the end covers that, because
  // neither text comparison reaches this value.
  d.realname = "Real \"Name\"";
  d.autojoin = {"#a", "&b"};
  d.on_connect = {"/msg x hi"};
  d.regain = true;
  d.trusted_roots = {good_root()};
  d.trusted_certificates = {fingerprint("AB")};
  d.proxy = proxy::ProxySettings{proxy::ProxyKind::socks5, "::1", 1080, "user"};
  d.websocket = "/irc?x=1";
  const std::string json = to_json(d);
  // The first 60 characters end right after the "realname" key: 16 for the opening brace and first
  // key, 14 for the nickname list, 1 comma, 11 and 7 for the username, 1 comma, 10 for the key.
  // This pins the order of the first keys.
  EXPECT_EQ(json.substr(0, 60), R"({"altNicknames":["me_","me__"],"username":"ident","realname")");
  EXPECT_NE(json.find(R"("proxy":{"kind":"socks5","host":"::1","port":1080,"username":"user"},"websocket":"/irc?x=1"})"),
            std::string::npos)
      << json;
  EXPECT_EQ(read(json), d);
}

TEST(ServerDetailsJson, NullOnlyWhereAbsentIsAllowedAndUnknownKeysAreDropped) {
  EXPECT_EQ(read(R"({"proxy":null,"websocket":null})"), ServerDetails{});
  // The value of the unknown key is nested, so the reader has to step over the whole object and
  // still find "realname" behind it.
  const ServerDetails d = read(R"({"colour":{"deep":[1,2]},"realname":"x"})");
  EXPECT_EQ(d.realname, "x");
  // An unknown key is not carried along, so reading a document and writing it again loses it.
  EXPECT_EQ(to_json(d).find("colour"), std::string::npos);
  // Positional form: trailing values take their defaults.
  const ServerDetails p = read(R"([["alt"],"user"])");
  // Array elements fill the fields in the order in which the keys are written: the first is the
  // nickname list, the second the username.
  EXPECT_EQ(p.alt_nicknames, std::vector<std::string>{"alt"});
  EXPECT_EQ(p.username, "user");
  EXPECT_EQ(read("[]"), ServerDetails{});
  // White space before and after the document is accepted, while other text after it is refused,
  // as the "{} x" case of the read errors shows.
  EXPECT_EQ(read(" {} \r\n\t"), ServerDetails{});
}

// The error texts are compared in full, so the wording, the quoted value and the position all
// belong to the expected behaviour.
TEST(ServerDetailsJson, ReadErrors) {
  // The document has ten fields, so the array of eleven elements is one too long. Columns count
  // from 1: in "{} x" the stray character is the fourth. Empty input is reported at column 0.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"username":null})", "invalid type: null, expected a string"},
      {R"({"altNicknames":null})", "invalid type: null, expected a sequence"},
      {R"({"regain":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"autojoin":"#a"})", R"(invalid type: string "#a", expected a sequence)"},
      {R"({"onConnect":["/a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"trustedRoots":[{"der":"AA=="}]})", "missing field `sha256`"},
      {R"({"proxy":{"kind":"ftp"}})", "unknown variant `ftp`, expected one of `none`, `tor`, `socks5`, `http`"},
      {R"({"websocket":5})", "invalid type: integer `5`, expected a string"},
      {R"({"regain":true,"realname":"","regain":false})", "duplicate field `regain`"},
      {R"([[],"","",[],[],false,[],[],null,null,null])", "invalid length 11, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct ServerDetails"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto d = read_server_details(c.text);
    // Stops the whole test at a document that was accepted by mistake, because the next line needs
    // an error to read.
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().text, c.error) << c.text;
  }
}

// --- Cleaning ----------------------------------------------------------------------------------

TEST(ServerDetailsCleaning, NormalisesTextsListsAndFingerprints) {
  // Lower and upper are the same fingerprint in two spellings, so the list below can show that
  // cleaning unifies the case before it looks for duplicates.
  const std::string lower = fingerprint("ab");
  const std::string upper = fingerprint("AB");
  const std::string other = fingerprint("01");
  ServerDetails d;
  // Entries are trimmed and the blank ones dropped, but duplicates stay: four entries become "alt"
  // twice.
  d.alt_nicknames = {"  ", " alt ", "", "alt"};
  // Trimming covers Unicode white space, here the ideographic space U+3000, and not just ASCII
  // blanks and tabs. The no-break space among the channels below counts as blank in the same way.
  d.username = "\u3000ident\t";
  d.realname = "\n Real Name \r\n";
  d.autojoin = {" #a ", "\u00A0"};
  d.on_connect = {"", " /join #x "};
  // Unlike nicknames, fingerprints are de-duplicated, and the first place is kept: lower becomes
  // upper, other follows, and the third entry is dropped as a repeat of the first.
  d.trusted_certificates = {" " + lower + " ", other, upper};
  // The host is trimmed first and then loses its brackets, so " [::1] " becomes "::1".
  d.proxy = proxy::ProxySettings{proxy::ProxyKind::socks5, " [::1] ", 1080, " user "};
  // A path that is present but blank becomes "/". It is not turned into an absent one, which would
  // mean no WebSocket at all.
  d.websocket = "   ";
  const ServerDetails original = d;

  auto clean = d.cleaned();
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_EQ(d, original);  // the input stays as it was
  EXPECT_EQ(clean->alt_nicknames, (std::vector<std::string>{"alt", "alt"}));
  EXPECT_EQ(clean->username, "ident");
  EXPECT_EQ(clean->realname, "Real Name");
  EXPECT_EQ(clean->autojoin, std::vector<std::string>{"#a"});
  EXPECT_EQ(clean->on_connect, std::vector<std::string>{"/join #x"});
  EXPECT_EQ(clean->trusted_certificates, (std::vector<std::string>{upper, other}));
  EXPECT_EQ(clean->proxy, (proxy::ProxySettings{proxy::ProxyKind::socks5, "::1", 1080, "user"}));
  EXPECT_EQ(clean->websocket, "/");

  // Cleaning a cleaned document must change nothing, so it can be applied again to stored details
  // without harm.
  auto again = clean->cleaned();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *clean);
}

TEST(ServerDetailsCleaning, RefusalsComeInStepOrder) {
  // The Base64 is well formed but the fingerprint belongs to other bytes, so what is wrong with
  // this root is the pairing and not the encoding.
  const std::string bad_root = R"([{"der":"AAAA","sha256":")" + fingerprint("00") + R"("}])";
  const std::string good_roots = "[" + root_json(good_root()) + "]";
  const std::string fp64 = fingerprint("0f");
  // The longest username and, below, the longest real name that are accepted. The rows surround
  // them with blanks to show that trimming comes before measuring, and add one character to show
  // the refusal at 65 and 201.
  const std::string sixty_four(64, 'u');
  const std::string two_hundred(200, 'r');
  // The first rows each break two neighbouring steps, which together fix the order: proxy,
  // certificate fingerprints, roots, backup nicknames, username, WebSocket path, real name,
  // channels, commands. This is neither the order of the keys in the text nor the order in which
  // they are written. Blank fingerprints are refused, while blank commands are dropped.
  const struct {
    std::string text;
    std::string_view sentence;  // empty: accepted
  } cases[] = {
      // Several faults: the earliest step decides.
      {R"({"proxy":{"kind":"socks5"},"trustedCertificates":["x"]})", "Enter the proxy's address and port."},
      {R"({"proxy":{"kind":"http","host":"h","port":1,"username":"a:b"}})",
       "Enter a proxy username of at most 255 bytes, without a colon for HTTP proxies."},
      {R"({"trustedCertificates":["x"],"trustedRoots":)" + bad_root + "}",
       "A trusted certificate's fingerprint is not valid."},
      {R"({"trustedRoots":)" + bad_root + R"(,"altNicknames":["#no"]})",
       "The trusted certificates could not be read. Choose the file again."},
      {R"({"altNicknames":["#no"],"username":"a b"})", "Enter valid backup nicknames."},
      {R"({"username":"a b","websocket":"irc"})", "Enter a username without spaces."},
      {R"({"websocket":"irc","realname":"a\nb"})", "Enter a WebSocket path starting with /, without spaces."},
      {R"({"realname":"a\nb","autojoin":["x"]})", "Enter the real name on one line."},
      {R"({"autojoin":["x"],"onConnect":["x"]})", "Enter channels such as #channel, one per line."},
      {R"({"onConnect":["join #x"]})", "Start each command with /, one per line."},
      // Single rules at their edges.
      {R"({"trustedCertificates":["  ","  "]})", "A trusted certificate's fingerprint is not valid."},
      {R"({"trustedCertificates":[")" + fp64 + R"(:00"]})", "A trusted certificate's fingerprint is not valid."},
      {R"({"trustedRoots":)" + good_roots + R"(,"trustedCertificates":[")" + fp64 + R"("]})", ""},
      {R"({"altNicknames":[")" + std::string(64, 'n') + R"("]})", ""},
      {R"({"altNicknames":[")" + std::string(65, 'n') + R"("]})", "Enter valid backup nicknames."},
      {R"({"altNicknames":["a,b"]})", "Enter valid backup nicknames."},
      {R"({"username":" )" + sixty_four + R"( "})", ""},
      {R"({"username":")" + sixty_four + R"(u"})", "Enter a username without spaces."},
      {R"({"username":"a@b"})", "Enter a username without spaces."},
      {R"({"username":"a\tb"})", "Enter a username without spaces."},
      {R"({"username":":ab"})", "Enter a username without spaces."},
      {R"({"websocket":"/a b"})", "Enter a WebSocket path starting with /, without spaces."},
      {R"({"websocket":"/a#b"})", "Enter a WebSocket path starting with /, without spaces."},
      {R"({"websocket":"/\u00e9?q=\"x\""})", "Enter a WebSocket path starting with /, without spaces."},
      {R"({"websocket":"/\u00e9?q=x"})", ""},
      {R"({"realname":" )" + two_hundred + R"( "})", ""},
      {R"({"realname":")" + two_hundred + R"(r"})", "Enter the real name on one line."},
      {R"({"realname":"\r\n a b \n"})", ""},
      {R"({"realname":"a\u0000b"})", "Enter the real name on one line."},
      {R"({"autojoin":["#","&local"]})", ""},
      {R"({"autojoin":["#a,#b"]})", "Enter channels such as #channel, one per line."},
      {R"({"autojoin":["#a b"]})", "Enter channels such as #channel, one per line."},
      {R"({"onConnect":["/", "  ", "/nonsense that no parser knows"]})", ""},
      {R"({"onConnect":["/a\nb"]})", "Start each command with /, one per line."},
      {R"({"proxy":{"kind":"none","host":"ignored"}})", ""},
  };
  for (const auto& c : cases) {
    // Each text must be readable, so that the refusal tested here comes from cleaning and not from
    // the JSON reader.
    const ServerDetails d = read(c.text);
    auto clean = d.cleaned();
    if (c.sentence.empty()) {
      EXPECT_TRUE(clean) << c.text << ": " << clean.error();
      continue;
    }
    ASSERT_FALSE(clean) << c.text;
    // Compares the whole error with one made by invalid, so a right sentence in another kind of
    // error does not pass.
    EXPECT_EQ(clean.error(), StoreError::invalid(std::string(c.sentence))) << c.text;
  }
}

TEST(ServerDetailsCleaning, KeepsRootsAsGivenAndProxyNoneAsDefault) {
  const ServerDetails d = read(R"({"trustedRoots":[)" + root_json(good_root()) + "," + root_json(good_root()) +
                               R"(],"proxy":{"kind":"none","host":"x","port":5}})");
  auto clean = d.cleaned();
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_EQ(clean->trusted_roots.size(), 2u);  // no de-duplication of roots
  // With the kind "none" the host and port are thrown away. The proxy stays present with default
  // settings and does not become null.
  EXPECT_EQ(clean->proxy, proxy::ProxySettings{});
}

// --- New-server input ----------------------------------------------------------------------------

TEST(NewServerJson, ReadsObjectsAndArrays) {
  // Object keys may come in any order and an unknown one, here "x", is ignored. The array form
  // further down relies on position: name, host, port, nickname, tls, autoconnect.
  auto s = json::read_text(R"({"autoconnect":false,"tls":true,"nickname":"me","port":6697,"host":"h","name":"n","x":1})",
                           [](const json::Value& v) { return read_new_server(v); });
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(*s, (NewServer{"n", "h", 6697, "me", true, false}));
  auto a = json::read_text(R"(["n","h",1,"me",false,true])", [](const json::Value& v) { return read_new_server(v); });
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(*a, (NewServer{"n", "h", 1, "me", false, true}));
}

TEST(NewServerJson, ReadErrors) {
  // Puts the port into an otherwise valid document as raw JSON, so a case can pass a number, null
  // or, with its own quotes, a string.
  const auto with_port = [](std::string_view port) {
    return R"({"name":"n","host":"h","port":)" + std::string(port) + R"(,"nickname":"me","tls":true,"autoconnect":false})";
  };
  // An integer outside 0 to 65535 is an invalid value; anything that is no integer is an invalid
  // type. The second row lacks both host and autoconnect, and the first one in field order is
  // reported.
  const struct {
    std::string text;
    std::string_view error;
  } cases[] = {
      {R"({"name":"n","host":"h","port":1,"nickname":"me","tls":true})", "missing field `autoconnect`"},
      {R"({"name":"n","port":1,"nickname":"me","tls":true})", "missing field `host`"},
      {with_port("65536"), "invalid value: integer `65536`, expected u16"},
      {with_port("-1"), "invalid value: integer `-1`, expected u16"},
      {with_port("1.5"), "invalid type: floating point `1.5`, expected u16"},
      {with_port("\"80\""), R"(invalid type: string "80", expected u16)"},
      {with_port("null"), "invalid type: null, expected u16"},
      {R"({"name":null,"host":"h","port":1,"nickname":"me","tls":true,"autoconnect":false})",
       "invalid type: null, expected a string"},
      {R"({"name":"n","host":"h","port":1,"nickname":"me","tls":"yes","autoconnect":false})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"name":"n","name":"m","host":"h","port":1,"nickname":"me","tls":true,"autoconnect":false})",
       "duplicate field `name`"},
      {R"(["n","h",1,"me",true])", "invalid length 5, expected struct NewServer with 6 elements"},
      {R"(["n","h",1,"me",true,false,1])", "invalid length 7, expected fewer elements in array"},
      {R"("n")", R"(invalid type: string "n", expected struct NewServer)"},
  };
  for (const auto& c : cases) {
    auto s = json::read_text(c.text, [](const json::Value& v) { return read_new_server(v); });
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().text, c.error) << c.text;
  }
}

// The order is name, address, nickname, port, although the port stands before the nickname in the
// struct. Port 0 with the nickname "#me" is therefore refused for the nickname. Control characters
// count as faults in a name, and a no-break space counts as a space in an address.
TEST(NewServerValidation, SentencesInStepOrder) {
  const struct {
    NewServer server;
    std::string_view sentence;  // empty: accepted
  } cases[] = {
      {{"", "", 6667, "me"}, "Enter a valid server name."},
      {{"   ", "h", 6667, "me"}, "Enter a valid server name."},
      {{"a\tb", "h", 6667, "me"}, "Enter a valid server name."},
      {{"a\u0085b", "h", 6667, "me"}, "Enter a valid server name."},
      {{"n", "", 6667, "#bad"}, "Enter a valid server address."},
      {{"n", "a b", 6667, "me"}, "Enter a valid server address."},
      {{"n", "a\tb", 6667, "me"}, "Enter a valid server address."},
      {{"n", "a\u00A0b", 6667, "me"}, "Enter a valid server address."},
      {{"n", "h", 0, "#me"}, "Enter a valid nickname."},
      {{"n", "h", 6667, "&me"}, "Enter a valid nickname."},
      {{"n", "h", 6667, ":me"}, "Enter a valid nickname."},
      {{"n", "h", 6667, "m,e"}, "Enter a valid nickname."},
      {{"n", "h", 6667, ""}, "Enter a valid nickname."},
      {{"n", "h", 0, "me"}, "Enter a port between 1 and 65535."},
      {{"My net", "2001:db8::1", 1, "m@e!"}, ""},
      {{"n", "h", 65535, "me"}, ""},
  };
  for (const auto& c : cases) {
    auto v = validate(c.server);
    if (c.sentence.empty()) {
      EXPECT_TRUE(v) << c.server << ": " << v.error();
      continue;
    }
    ASSERT_FALSE(v) << c.server;
    EXPECT_EQ(v.error(), StoreError::invalid(std::string(c.sentence))) << c.server;
  }
}

TEST(NewServerValidation, YieldsTrimmedTexts) {
  // Only the ends are trimmed: the space inside "My net" stays, while the ideographic space, the
  // tab and the line break go.
  auto v = validate({" \u3000My net ", "\tirc.example.net ", 6697, " me\n"});
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, (ValidatedServer{"My net", "irc.example.net", "me"}));
}

}  // namespace
}  // namespace kivo_core::servers
