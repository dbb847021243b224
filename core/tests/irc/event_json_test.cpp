/*
 * Fixes the JSON text written for protocol events. A table pairs events with their exact text, and
 * one loop runs each pair through append_json and type_tag, then counts the distinct tags against
 * the alternatives of Event::Kind. The remaining tests cover what the table can't show: that
 * append_json adds to a buffer without clearing it, that text which can't be encoded as UTF-8 is
 * replaced, and that system_line builds an ordinary message event. Key order and spacing are part
 * of the comparison, so reordering the keys in the writer fails here even though the JSON would
 * mean the same.
 */
#include "irc/protocol/event.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace kivo_core::irc {
namespace {

// One event with the JSON it must produce. The text also serves as the trace message when its row
// fails.
struct Row {
  Event event;
  std::string json;
};

// A member with a value in each field, shared by the members and memberJoined rows, so a change
// here must be made in the expected text of both. bot is false here; the "helper" member beside it
// covers the opposite case and leaves the other fields at their defaults, which are written as ""
// and false rather than left out.
Member alice() {
  // Designated initialisers must follow the declaration order of Member, so moving a field there
  // means moving it here.
  return Member{
      .nickname = "alice",
      .modes = "vo",
      .user = "~al",
      .host = "host.example",
      .away = true,
      .bot = false,
      .account = "Alice",
  };
}

// The exact text the page receives for every kind.
std::vector<Row> golden_rows() {
  return {
      {events::Connected{}, R"J({"type":"connected"})J"},
      {events::ClientCertificateTls12{}, R"J({"type":"clientCertificateTls12"})J"},
      {events::UntrustedCertificate{.fingerprint = "3F:0A:B1", .reason = "certificate expired"},
       R"J({"type":"untrustedCertificate","fingerprint":"3F:0A:B1","reason":"certificate expired"})J"},
      {events::Casemapping{.mapping = Casemapping::rfc1459_strict},
       R"J({"type":"casemapping","mapping":"rfc1459-strict"})J"},
      {events::NicknameChanged{.nickname = "zoë"}, R"J({"type":"nicknameChanged","nickname":"zoë"})J"},
      {events::NicknameFailed{.nickname = "kivo", .reason = "Nickname is already in use."},
       R"J({"type":"nicknameFailed","nickname":"kivo","reason":"Nickname is already in use."})J"},
      {events::Message{.sender = "alice",
                       .target = "#kivo",
                       .text = "say \"hi\" \\ then\ttab\nline\x01 ✓ 日本 😀",
                       .time = 1700000000123,
                       .msgid = "m-1",
                       .replayed = true},
       R"J({"type":"message","sender":"alice","target":"#kivo","text":"say \"hi\" \\ then\ttab\nline\u0001 ✓ 日本 😀","time":1700000000123,"msgid":"m-1","replayed":true})J"},
      {system_line("*", "Connecting…"),
       R"J({"type":"message","sender":"*","target":"*","text":"Connecting…","time":null,"msgid":null,"replayed":false})J"},
      {events::Notice{.sender = "NickServ", .text = "This nickname is registered.", .time = std::nullopt,
                      .msgid = "n1", .replayed = false},
       R"J({"type":"notice","sender":"NickServ","text":"This nickname is registered.","time":null,"msgid":"n1","replayed":false})J"},
      {events::Joined{.channel = "#kivo"}, R"J({"type":"joined","channel":"#kivo"})J"},
      {events::JoinFailed{.channel = "#secret", .reason = "Cannot join channel (+k)"},
       R"J({"type":"joinFailed","channel":"#secret","reason":"Cannot join channel (+k)"})J"},
      {events::PartFailed{.channel = "#nope", .reason = "You're not on that channel"},
       R"J({"type":"partFailed","channel":"#nope","reason":"You're not on that channel"})J"},
      {events::Left{.channel = "#kivo"}, R"J({"type":"left","channel":"#kivo"})J"},
      {events::Members{.channel = "#kivo", .members = {alice(), Member{.nickname = "helper", .bot = true}}},
       R"J({"type":"members","channel":"#kivo","members":[)J"
       R"J({"nickname":"alice","modes":"vo","user":"~al","host":"host.example","away":true,"bot":false,"account":"Alice"},)J"
       R"J({"nickname":"helper","modes":"","user":"","host":"","away":false,"bot":true,"account":""}]})J"},
      {events::Members{.channel = "#empty", .members = {}},
       R"J({"type":"members","channel":"#empty","members":[]})J"},
      {events::MemberJoined{.channel = "#kivo", .member = alice()},
       R"J({"type":"memberJoined","channel":"#kivo","member":)J"
       R"J({"nickname":"alice","modes":"vo","user":"~al","host":"host.example","away":true,"bot":false,"account":"Alice"}})J"},
      {events::MemberUpdates{.updates = {MemberUpdate{.nickname = "bob", .host = "new.example", .away = false,
                                                      .account = ""},
                                         MemberUpdate{.nickname = "carol", .user = "c", .bot = true}}},
       R"J({"type":"memberUpdates","updates":[)J"
       R"J({"nickname":"bob","user":null,"host":"new.example","away":false,"bot":null,"account":""},)J"
       R"J({"nickname":"carol","user":"c","host":null,"away":null,"bot":true,"account":null}]})J"},
      {events::MemberLeft{.channel = "#kivo", .nickname = "bob", .reason = ""},
       R"J({"type":"memberLeft","channel":"#kivo","nickname":"bob","reason":""})J"},
      {events::MemberKicked{.channel = "#kivo", .nickname = "bob", .by = "alice", .reason = "spam"},
       R"J({"type":"memberKicked","channel":"#kivo","nickname":"bob","by":"alice","reason":"spam"})J"},
      {events::MemberQuit{.nickname = "bob", .reason = "Quit: bye", .listed_channels = {"#kivo", "#Other"}},
       R"J({"type":"memberQuit","nickname":"bob","reason":"Quit: bye"})J"},
      {events::Kicked{.channel = "#kivo", .by = "op", .reason = "out"},
       R"J({"type":"kicked","channel":"#kivo","by":"op","reason":"out"})J"},
      {events::ChannelMode{.channel = "#kivo", .nickname = "alice", .change = "+o-v bob carol"},
       R"J({"type":"channelMode","channel":"#kivo","nickname":"alice","change":"+o-v bob carol"})J"},
      {events::MemberRenamed{.nickname = "bob", .new_nickname = "bobby", .listed_channels = {"#kivo"}},
       R"J({"type":"memberRenamed","nickname":"bob","newNickname":"bobby"})J"},
      {events::MemberMode{.channel = "#kivo", .nickname = "bob", .mode = U'ñ', .granted = true},
       R"J({"type":"memberMode","channel":"#kivo","nickname":"bob","mode":"ñ","granted":true})J"},
      {events::Support{.prefixes = PrefixMode::defaults(), .mute = std::nullopt, .modes = ModeSupport::defaults()},
       R"J({"type":"support","prefixes":[{"mode":"q","prefix":"~"},{"mode":"a","prefix":"&"},)J"
       R"J({"mode":"o","prefix":"@"},{"mode":"h","prefix":"%"},{"mode":"v","prefix":"+"}],"mute":null,)J"
       R"J("modes":{"lists":"beI","argumentAlways":"k","argumentWhenSet":"l","flags":"imnpst","perLine":3}})J"},
      {events::Support{.prefixes = {{U'o', U'@'}},
                       .mute = Mute{.mode = U'b', .mask = "m:"},
                       .modes = {.lists = "beIq", .argument_always = "", .argument_when_set = "lf", .flags = "",
                                 .per_line = 0}},
       R"J({"type":"support","prefixes":[{"mode":"o","prefix":"@"}],"mute":{"mode":"b","mask":"m:"},)J"
       R"J("modes":{"lists":"beIq","argumentAlways":"","argumentWhenSet":"lf","flags":"","perLine":0}})J"},
      {events::ChannelModes{.channel = "#kivo", .modes = {{U'n', ""}, {U'k', "sec\"ret"}, {U'l', "25"}}},
       R"J({"type":"channelModes","channel":"#kivo","modes":[{"mode":"n","argument":""},)J"
       R"J({"mode":"k","argument":"sec\"ret"},{"mode":"l","argument":"25"}]})J"},
      {events::ModeList{.channel = "#kivo",
                        .mode = U'β',
                        .entries = {{"*!*@bad.example", "alice", 1700000000}, {"*!*@x", "", std::nullopt}}},
       R"J({"type":"modeList","channel":"#kivo","mode":"β","entries":[)J"
       R"J({"mask":"*!*@bad.example","setBy":"alice","setAt":1700000000},{"mask":"*!*@x","setBy":"","setAt":null}]})J"},
      {events::ModeListChanged{.channel = "#kivo", .mode = U'b', .mask = "*!*@spam", .added = false, .by = "alice"},
       R"J({"type":"modeListChanged","channel":"#kivo","mode":"b","mask":"*!*@spam","added":false,"by":"alice"})J"},
      {events::ServerVersion{.version = "ircd-9.1 irc.example.net"},
       R"J({"type":"serverVersion","version":"ircd-9.1 irc.example.net"})J"},
      {events::Oper{.oper = true}, R"J({"type":"oper","oper":true})J"},
      {events::Whois{.nickname = "alice", .code = 311, .params = {"alice", "~al", "host.example", "*", "Alice Ä"}},
       R"J({"type":"whois","nickname":"alice","code":311,"params":["alice","~al","host.example","*","Alice Ä"]})J"},
      {events::Topic{.channel = "#kivo", .topic = "Welcome — read /rules"},
       R"J({"type":"topic","channel":"#kivo","topic":"Welcome — read /rules"})J"},
      {events::Redacted{.sender = "alice", .target = "#kivo", .msgid = "m-1"},
       R"J({"type":"redacted","sender":"alice","target":"#kivo","msgid":"m-1"})J"},
      {events::Typing{.sender = "alice", .target = "bob", .state = Typing::paused},
       R"J({"type":"typing","sender":"alice","target":"bob","state":"paused"})J"},
      {events::ReadMarker{.target = "#kivo", .time = -1}, R"J({"type":"readMarker","target":"#kivo","time":-1})J"},
      {events::ReadMarker{.target = "#kivo", .time = std::nullopt},
       R"J({"type":"readMarker","target":"#kivo","time":null})J"},
      {events::BouncerNetworks{.networks = {{"1", {{"tls", "1"}, {"host", "irc.example.net"}, {"name", "Example"}}},
                                            {"2", {}}}},
       R"J({"type":"bouncerNetworks","networks":[)J"
       R"J({"netid":"1","attributes":{"host":"irc.example.net","name":"Example","tls":"1"}},)J"
       R"J({"netid":"2","attributes":{}}]})J"},
      {events::BouncerNetworks{.networks = {}}, R"J({"type":"bouncerNetworks","networks":[]})J"},
      // Byte order: upper case before lower case, non-ASCII last.
      {events::BouncerNetworkChanged{.network = {"7", {{"état", "é"}, {"zeta", "a\\b"}, {"Alpha", ""}}}},
       R"J({"type":"bouncerNetworkChanged","network":{"netid":"7","attributes":{"Alpha":"","zeta":"a\\b","état":"é"}}})J"},
      {events::BouncerNetworkRemoved{.netid = "7"}, R"J({"type":"bouncerNetworkRemoved","netid":"7"})J"},
      {events::BouncerBound{.netid = "42"}, R"J({"type":"bouncerBound","netid":"42"})J"},
      {events::BouncerAnswer{.request = "ADDNETWORK", .netid = "8", .error = std::nullopt},
       R"J({"type":"bouncerAnswer","request":"ADDNETWORK","netid":"8","error":null})J"},
      {events::BouncerAnswer{.request = "DELNETWORK", .netid = "9", .error = "INVALID_NETID"},
       R"J({"type":"bouncerAnswer","request":"DELNETWORK","netid":"9","error":"INVALID_NETID"})J"},
      {events::ServerError{.code = 482, .context = "#kivo", .text = "You're not channel operator"},
       R"J({"type":"serverError","code":482,"context":"#kivo","text":"You're not channel operator"})J"},
      {events::ConnectionLost{.reason = "deadline has elapsed"},
       R"J({"type":"connectionLost","reason":"deadline has elapsed"})J"},
      {events::Reconnecting{.reason = "Connection reset by peer",
                            .attempt = std::numeric_limits<std::uint32_t>::max(),
                            .delay_seconds = std::numeric_limits<std::uint64_t>::max()},
       R"J({"type":"reconnecting","reason":"Connection reset by peer","attempt":4294967295,)J"
       R"J("delaySeconds":18446744073709551615})J"},
      {events::Disconnected{.reason = "Disconnected."}, R"J({"type":"disconnected","reason":"Disconnected."})J"},
  };
}

TEST(EventJson, EveryKindIsWrittenExactly) {
  // The set keeps views, and each insert compares them with those of earlier rows. The vector from
  // golden_rows lives until the loop ends, and afterwards only the size is asked for, so no view
  // is read once its row is gone.
  std::set<std::string_view> tags;
  for (const Row& row : golden_rows()) {
    // Adds the expected JSON to a failure in this pass of the loop, which tells the rows apart,
    // since they all share the same check lines.
    SCOPED_TRACE(row.json);
    tags.insert(type_tag(row.event));
    // A fresh buffer for each row, because append_json doesn't clear what it is given.
    std::string out;
    append_json(row.event, out);
    EXPECT_EQ(out, row.json);
    // rfind with position 0 can match at index 0 alone, so this is a starts-with test. It ties
    // type_tag to the written text: for Joined the JSON must begin with {"type":"joined". The
    // closing quote in the prefix keeps a tag from matching a longer one that starts the same way.
    EXPECT_EQ(out.rfind("{\"type\":\"" + std::string(type_tag(row.event)) + "\"", 0), 0u);
  }
  // Several kinds have two rows, such as Support with and without mute, so tags are counted rather
  // than rows. The sizes differ if an alternative of the variant has no row, and also if two kinds
  // share a tag, because the set would then merge them.
  EXPECT_EQ(tags.size(), std::variant_size_v<Event::Kind>);
  // The literal has to be changed by hand when a kind is added or removed, so the set of kinds
  // can't change unnoticed even when the table is kept in step with the variant.
  EXPECT_EQ(tags.size(), 42u);
}

TEST(EventJson, AppendsToWhatIsInTheBuffer) {
  // Starts non-empty, so a writer that overwrote its buffer would lose the bracket.
  std::string out = "[";
  append_json(events::Joined{.channel = "#a"}, out);
  // The caller supplies the separators; append_json writes one object and puts no comma or bracket
  // around it. A batch is therefore an opening bracket, objects joined by commas, and a closing
  // bracket.
  out += ',';
  append_json(events::Left{.channel = "#a"}, out);
  out += ']';
  EXPECT_EQ(out, R"J([{"type":"joined","channel":"#a"},{"type":"left","channel":"#a"}])J");
}

TEST(EventJson, InvalidTextAndCharactersStayValidUtf8) {
  std::string out;
  // Byte 0xFF can't occur in UTF-8, and 0xD800 is a surrogate, which UTF-8 can't encode. One comes
  // in through a string field and the other through a char32_t mode, so both ways of writing text
  // are exercised.
  append_json(events::MemberMode{.channel = "#bad\xff", .nickname = "n", .mode = char32_t{0xD800}, .granted = false},
              out);
  // Each bad unit turns into one U+FFFD replacement character, and the valid "#bad" before it is
  // kept. The event is still written in full, with no field dropped and no error raised.
  EXPECT_EQ(out, R"J({"type":"memberMode","channel":"#bad�","nickname":"n","mode":"�","granted":false})J");
}

TEST(EventJson, SystemLineIsALocalMessage) {
  // The target is a channel here, while the table row for system_line uses "*"; the first argument
  // becomes the target and the sender is "*" in both.
  const Event line = system_line("#kivo", "→ alice: VERSION");
  // Compares the events themselves rather than their JSON, so each field is checked directly. time
  // and msgid must be unset, not zero or empty: the writer gives null for an unset optional. The
  // explicit Event(...) wraps the Message so that both sides have the same type.
  EXPECT_EQ(line, Event(events::Message{.sender = "*",
                                        .target = "#kivo",
                                        .text = "→ alice: VERSION",
                                        .time = std::nullopt,
                                        .msgid = std::nullopt,
                                        .replayed = false}));
  // A system line has no kind of its own; a reader of the JSON can tell it by its sender "*".
  EXPECT_EQ(type_tag(line), "message");
}

}  // namespace
}  // namespace kivo_core::irc
