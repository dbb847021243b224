/*
 * Checks how applying journal events changes a ConnectionState, mostly through a table whose cases
 * hold a starting state, a list of events and the state expected after them. Small builders make
 * the states, apply_all runs the events in order, and the result is compared as one value. The
 * table test also compares the input's JSON before and after, because copies share member lists
 * until one is edited. The other tests cover event kinds that leave the state alone, channel
 * lookup under two case mappings, and a large batch of member updates checked against the same
 * updates applied singly.
 */
#include "journal/reducer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_core::journal {
namespace {

namespace ev = irc::events;
using irc::Member;

// Arguments follow Member's field order, so the two bools are away and then bot. Swapping them
// would still compile. The cases that merge member lists rely on the empty user and host defaults
// being filled in from the old list.
Member m(std::string nickname, std::string modes = "", std::string user = "", std::string host = "",
         bool away = false, bool bot = false, std::string account = "") {
  return Member{std::move(nickname), std::move(modes), std::move(user), std::move(host), away, bot,
                std::move(account)};
}

// The order differs from ChannelState's own: members come before the topic here, the topic before
// the members there. ch("#a", {m("bob")}, "t") has one member and the topic t, and its last field
// starts empty.
ChannelState ch(std::string name, std::vector<Member> members = {}, std::string topic = "") {
  return ChannelState{std::move(name), std::move(topic), std::move(members), {}};
}

// A new connection's state in the given channels, each joined under its own name.
ConnectionState in(Casemapping cm, std::vector<ChannelState> channels) {
  ConnectionState s = ConnectionState::initial("me", cm);
  // The names have to be copied before the next line moves the channels into the state; after the
  // move this loop would walk a moved-from vector and joined would miss them.
  for (const auto& c : channels) s.joined.push_back(c.name);
  s.channels = std::move(channels);
  return s;
}

// Takes the state by value, so the caller still holds the original to compare with. Each event
// sees the result of those before it, which the reconnection and case-mapping cases depend on.
ConnectionState apply_all(ConnectionState s, const std::vector<irc::Event>& events) {
  for (const auto& e : events) apply(s, JournalEvent{e});
  return s;
}

struct Case {
  const char* name;
  ConnectionState before;
  std::vector<irc::Event> events;
  ConnectionState after;
};

// Edits its own copy and returns it, so an expected state is written as a base plus the fields
// that should differ. A field that f leaves alone is thereby expected to stay as it was.
template <class F>
ConnectionState changed(ConnectionState s, F&& f) {
  f(s);
  return s;
}

const Casemapping rfc = Casemapping::rfc1459;
const Casemapping ascii = Casemapping::ascii;

std::vector<Case> cases() {
  std::vector<Case> c;

  // --- connection events -------------------------------------------------------------------
  {
    ConnectionState warned = ConnectionState::initial("me", rfc);
    // Reason and warning are filled in first so that the case has something to clear.
    warned.reason = "gone";
    warned.untrusted_certificate = UntrustedCertificate{"AA", "self-signed"};
    c.push_back({"connected clears the reason and the certificate warning", warned, {ev::Connected{}},
                 changed(warned, [](auto& s) {
                   s.status = ConnectionStatus::connected;
                   s.reason.reset();
                   s.untrusted_certificate.reset();
                 })});
  }
  c.push_back({"clientCertificateTls12 and untrustedCertificate are recorded",
               ConnectionState::initial("me", rfc),
               {ev::ClientCertificateTls12{}, ev::UntrustedCertificate{"AB:CD", "expired"}},
               changed(ConnectionState::initial("me", rfc), [](auto& s) {
                 s.client_certificate_tls12 = true;
                 s.untrusted_certificate = UntrustedCertificate{"AB:CD", "expired"};
               })});
  {
    // A bouncer's networks as its events leave them, for a page that subscribes after the listing.
    const ConnectionState fresh = ConnectionState::initial("me", rfc);
    const irc::BouncerNetwork one{"1", {{"name", "One"}, {"host", "h1"}}};
    const irc::BouncerNetwork two{"2", {{"name", "Two"}}};
    // Expected states differ from fresh in their networks alone, so a case also fails if a network
    // event disturbs another field.
    const auto with = [&](std::vector<irc::BouncerNetwork> networks) {
      return changed(fresh, [&](auto& s) { s.networks = std::move(networks); });
    };
    c.push_back({"a listing replaces the networks", with({two}), {ev::BouncerNetworks{{one}}}, with({one})});
    // Assigning an empty list is written differently from leaving networks as initial() made it:
    // this case expects the former, the removal before any listing expects the latter.
    c.push_back({"an empty listing still says the connection lists networks", fresh, {ev::BouncerNetworks{{}}}, with({})});
    // An attribute sent empty is not stored even when the change creates the network: name "Two"
    // and an empty host give a network with the name alone.
    c.push_back({"a change before any listing makes the network",
                 fresh, {ev::BouncerNetworkChanged{{"2", {{"name", "Two"}, {"host", ""}}}}}, with({two})});
    // Network 1 starts with name One and host h1. The empty host removes that attribute, port 6697
    // is added, and the name, which the change does not mention, stays. Network 2 keeps its place
    // and its attributes.
    c.push_back({"a change sets the attributes it sends and drops the ones it sends empty", with({one, two}),
                 {ev::BouncerNetworkChanged{{"1", {{"host", ""}, {"port", "6697"}}}}},
                 with({irc::BouncerNetwork{"1", {{"name", "One"}, {"port", "6697"}}}, two})});
    c.push_back({"a removal drops only that network", with({one, two}), {ev::BouncerNetworkRemoved{"1"}}, with({two})});
    c.push_back({"a removal before any listing changes nothing", fresh, {ev::BouncerNetworkRemoved{"1"}}, fresh});
    // Being bound takes the state back to having no listing at all, as in fresh, and not to an
    // empty listing.
    c.push_back({"a connection bound to one network lists none", with({one}), {ev::BouncerBound{"1"}}, fresh});
  }
  {
    // Gives the session and server fields values of their own, so the cases below show which of
    // them outlive the connection. The mapping is switched to ascii after building with rfc1459,
    // so falling back to the initial mapping would show.
    ConnectionState full = in(rfc, {ch("#a", {m("me", "o")})});
    full.oper = true;
    full.server_version = "v1";
    full.client_certificate_tls12 = true;
    full.untrusted_certificate = UntrustedCertificate{"F", "r"};
    full.mute = irc::Mute{U'q', ""};
    full.casemapping = ascii;
    // Names everything that the end of a connection changes: status, oper, both channel lists and
    // the reason. Server version, mute, case mapping and the certificate warning are left out, so
    // the cases expect them to survive.
    const auto ended = [&](ConnectionStatus status, std::string reason) {
      return changed(full, [&](auto& s) {
        s.status = status;
        s.oper = false;
        s.joined.clear();
        s.channels.clear();
        s.reason = reason;
      });
    };
    c.push_back({"connectionLost with an empty reason keeps it as an empty text", full,
                 {ev::ConnectionLost{""}}, ended(ConnectionStatus::disconnected, "")});
    c.push_back({"disconnected keeps the session's knowledge of the server", full,
                 {ev::Disconnected{"Disconnected."}}, ended(ConnectionStatus::disconnected, "Disconnected.")});
    c.push_back({"reconnecting counts a generation and forgets the TLS 1.2 client certificate", full,
                 {ev::Reconnecting{"timeout", 1, 5}}, changed(ended(ConnectionStatus::reconnecting, "timeout"), [](auto& s) {
                   s.generation = 2;
                   s.client_certificate_tls12 = false;
                 })});
    // Only the two Reconnecting events count, taking the generation to 2 and then 3; the
    // ConnectionLost between them does not. The reason passes through "a", "" and "b" before
    // Connected clears it, so the empty text given to ended() is overwritten below.
    c.push_back({"two reconnections give generation 3; connected then clears the reason", full,
                 {ev::Reconnecting{"a", 1, 1}, ev::ConnectionLost{""}, ev::Reconnecting{"b", 2, 2}, ev::Connected{}},
                 changed(ended(ConnectionStatus::connected, ""), [](auto& s) {
                   s.generation = 3;
                   s.client_certificate_tls12 = false;
                   s.reason.reset();
                   s.untrusted_certificate.reset();
                 })});
  }

  // --- server knowledge ------------------------------------------------------------------------
  {
    irc::ModeSupport modes{"b", "k", "lj", "imnt", 4};
    std::vector<irc::PrefixMode> prefixes{{U'o', U'@'}, {U'v', U'+'}};
    // The first Support exists to be replaced: it sets one prefix, a mute and empty mode classes.
    // The second brings two prefixes, no mute and filled classes, so merging the two instead of
    // replacing would leave y or the mute behind.
    c.push_back({"support replaces prefixes, mute and mode classes; a null mute clears it",
                 ConnectionState::initial("me", rfc),
                 {ev::Support{{{U'y', U'!'}}, irc::Mute{U'q', "m:"}, {}}, ev::Support{prefixes, std::nullopt, modes}},
                 changed(ConnectionState::initial("me", rfc), [&](auto& s) {
                   s.prefixes = prefixes;
                   s.mute.reset();
                   s.mode_support = modes;
                 })});
  }
  c.push_back({"serverVersion and oper", ConnectionState::initial("me", rfc),
               {ev::ServerVersion{"ircd 2"}, ev::Oper{true}},
               changed(ConnectionState::initial("me", rfc), [](auto& s) {
                 s.server_version = "ircd 2";
                 s.oper = true;
               })});

  // --- channels and case mapping -----------------------------------------------------------------
  c.push_back({"rfc1459: #Foo[1] and #foo{1} are one channel, named as first joined",
               ConnectionState::initial("me", rfc), {ev::Joined{"#Foo[1]"}, ev::Joined{"#foo{1}"}},
               in(rfc, {ch("#Foo[1]")})});
  // ASCII folding covers letters only, while rfc1459 also treats [ and { as the same character,
  // and ] and }. The same two joins therefore add a second channel here, and both spellings enter
  // the joined list.
  c.push_back({"ascii: #Foo[1] and #foo{1} are two channels", ConnectionState::initial("me", ascii),
               {ev::Joined{"#Foo[1]"}, ev::Joined{"#foo{1}"}},
               in(ascii, {ch("#Foo[1]"), ch("#foo{1}")})});
  // The stored name is not rewritten when the mapping changes. The later join of #foo{1} is
  // compared under rfc1459, matches #Foo[1] and adds nothing, so the mapping is the one difference
  // expected.
  c.push_back({"the events after a case-mapping change fold with the new mapping",
               in(ascii, {ch("#Foo[1]")}), {ev::Casemapping{rfc}, ev::Joined{"#foo{1}"}},
               changed(in(ascii, {ch("#Foo[1]")}), [](auto& s) { s.casemapping = rfc; })});
  // Under plain rfc1459 ^ and ~ would fold together and #A~ would be taken for #a^. The strict
  // mapping leaves that pair out, so the join adds a channel.
  c.push_back({"rfc1459-strict does not fold ^ to ~", in(Casemapping::rfc1459_strict, {ch("#a^")}),
               {ev::Joined{"#A~"}}, in(Casemapping::rfc1459_strict, {ch("#a^"), ch("#A~")})});
  // Under ascii #a[ and #a{ can be joined side by side. Once the mapping is rfc1459 both fold
  // equal to #A{, so stopping at the first match would leave a stale channel behind.
  c.push_back({"left removes every form of a channel that folds equal, the others keep their order",
               in(ascii, {ch("#a["), ch("#b"), ch("#a{")}), {ev::Casemapping{rfc}, ev::Left{"#A{"}},
               changed(in(ascii, {ch("#b")}), [](auto& s) { s.casemapping = rfc; })});
  c.push_back({"partFailed and kicked leave the channel too", in(rfc, {ch("#a"), ch("#b"), ch("#c")}),
               {ev::PartFailed{"#A", "not on it"}, ev::Kicked{"#C", "op", ""}}, in(rfc, {ch("#b")})});
  {
    // The channel has a bob and a topic so that an event applied without regard to its channel
    // name would leave a visible change.
    ConnectionState s = in(rfc, {ch("#a", {m("bob")}, "t")});
    c.push_back({"events for a channel that is not joined change nothing", s,
                 {ev::Topic{"#x", "t2"}, ev::ChannelModes{"#x", {{U'n', ""}}}, ev::Members{"#x", {m("z")}},
                  ev::MemberJoined{"#x", m("z")}, ev::MemberLeft{"#x", "bob", ""},
                  ev::MemberKicked{"#x", "bob", "op", ""}, ev::MemberMode{"#x", "bob", U'o', true},
                  ev::Left{"#x"}},
                 s});
  }
  // Each ChannelModes carries the whole set: k and n from the first are gone after the second,
  // which leaves l alone. The topic is sent to #A and still reaches #a.
  c.push_back({"topic and channelModes replace the channel's own", in(rfc, {ch("#a", {}, "old")}),
               {ev::Topic{"#A", "new"}, ev::ChannelModes{"#a", {{U'k', "key"}, {U'n', ""}}},
                ev::ChannelModes{"#a", {{U'l', "10"}}}},
               changed(in(rfc, {ch("#a", {}, "new")}), [](auto& s) { s.channels[0].modes = {{U'l', "10"}}; })});

  // --- members -----------------------------------------------------------------------------
  c.push_back({"memberJoined appends a new member and ignores one already listed in any case",
               in(rfc, {ch("#a", {m("Bob", "o")})}),
               {ev::MemberJoined{"#a", m("BOB", "", "u", "h")}, ev::MemberJoined{"#a", m("[x]", "", "u", "h")},
                ev::MemberJoined{"#a", m("{X}")}},
               in(rfc, {ch("#a", {m("Bob", "o"), m("[x]", "", "u", "h")})})});
  // Order, spelling and prefix modes come from the new list. In #a, bob arrives bare and gets
  // user, host, away, bot and account from the old Bob, while gone disappears. In #b the new user
  // and host win because they are not empty, yet away and account "b" stay as the old entry had
  // them, even against "mine".
  c.push_back({"members keeps what only the old list knew",
               in(rfc, {ch("#a", {m("Bob", "o", "u", "h", true, true, "acct"), m("gone")}),
                        ch("#b", {m("Bob", "", "bu", "bh", true, true, "b")})}),
               {ev::Members{"#a", {m("new", "v", "nu", "nh", false, true, "na"), m("bob", "")}},
                ev::Members{"#b", {m("BOB", "v", "u2", "h2", false, false, "mine")}}},
               in(rfc, {ch("#a", {m("new", "v", "nu", "nh", false, true, "na"), m("bob", "", "u", "h", true, true, "acct")}),
                        ch("#b", {m("BOB", "v", "u2", "h2", true, true, "b")})})});
  // Bot holds if either list says so: here the new entry sets it and the old one does not, in #b
  // above it was the other way round. The second old entry, X, contributes nothing, or away would
  // be true.
  c.push_back({"members takes the first old entry of a nickname and keeps a new bot flag",
               in(rfc, {ch("#a", {m("x", "", "u1", "h1", false, false, "first"), m("X", "", "u2", "h2", true, true, "second")})}),
               {ev::Members{"#a", {m("x", "", "", "", false, true, "")}}},
               in(rfc, {ch("#a", {m("x", "", "u1", "h1", false, true, "first")})})});
  c.push_back({"members on an empty channel takes the list as it is", in(rfc, {ch("#a")}),
               {ev::Members{"#a", {m("a", "o"), m("b")}}}, in(rfc, {ch("#a", {m("a", "o"), m("b")})})});
  {
    // The fields after the nickname are user, host, away, bot and account. A nullopt leaves the
    // member's value alone, whereas an empty account is a value and clears the old one, as the
    // update for bob does.
    irc::MemberUpdate away{"ALICE", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt};
    irc::MemberUpdate host{"alice", "u2", "h2", std::nullopt, std::nullopt, std::nullopt};
    irc::MemberUpdate back{"Alice", std::nullopt, std::nullopt, false, true, "acct"};
    irc::MemberUpdate bob{"bob", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""};
    const auto before = in(rfc, {ch("#a", {m("alice", "o", "u", "h"), m("bob", "", "", "", false, false, "b")}),
                                 ch("#b", {m("Alice", "", "u", "h"), m("carol")})});
    // Member lists are shared between copies of a state, so the expected state changes them
    // through edit(), which keeps before intact for the next case.
    c.push_back({"one update reaches the nickname in every channel, leaving other fields alone", before,
                 {ev::MemberUpdates{{away}}},
                 changed(before, [](auto& s) {
                   s.channels[0].members.edit()[0].away = true;
                   s.channels[1].members.edit()[0].away = true;
                 })});
    // For alice the order matters: away turns true and then false again, user and host become u2
    // and h2, and the last update adds bot and account. Bob loses account b, and the update for
    // nobody matches no member.
    c.push_back({"a burst of updates applies each in order", before,
                 {ev::MemberUpdates{{away, bob, host, back, {"nobody", "x", "y", true, true, "z"}}}},
                 in(rfc, {ch("#a", {m("alice", "o", "u2", "h2", false, true, "acct"), m("bob")}),
                          ch("#b", {m("Alice", "", "u2", "h2", false, true, "acct"), m("carol")})})});
  }
  c.push_back({"memberLeft and memberKicked remove every entry of the nickname in that channel only",
               in(rfc, {ch("#a", {m("x"), m("bob"), m("BOB"), m("y")}), ch("#b", {m("bob"), m("z")})}),
               {ev::MemberLeft{"#a", "Bob", ""}, ev::MemberKicked{"#b", "z", "op", "bye"}},
               in(rfc, {ch("#a", {m("x"), m("y")}), ch("#b", {m("bob")})})});
  // Losing its last member does not remove a channel: #b stays in the list, empty.
  c.push_back({"memberQuit removes the nickname from every channel",
               in(rfc, {ch("#a", {m("x"), m("Bob")}), ch("#b", {m("bob")}), ch("#c", {m("x")})}),
               {ev::MemberQuit{"BOB", "", {}}}, in(rfc, {ch("#a", {m("x")}), ch("#b"), ch("#c", {m("x")})})});
  // Alice keeps her place and her o, and the listed bob with v goes, so two entries do not end up
  // under one nickname. #b has no alice, so its bob is left alone although it folds equal to the
  // new name.
  c.push_back({"memberRenamed onto a listed nickname leaves the renamed member alone under it",
               in(rfc, {ch("#a", {m("z"), m("Alice", "o"), m("bob", "v")}), ch("#b", {m("bob")})}),
               {ev::MemberRenamed{"alice", "Bob", {}}},
               in(rfc, {ch("#a", {m("z"), m("Bob", "o")}), ch("#b", {m("bob")})})});
  c.push_back({"memberRenamed renames only the first entry of the old nickname",
               in(rfc, {ch("#a", {m("al", "o"), m("AL")})}), {ev::MemberRenamed{"Al", "ben", {}}},
               in(rfc, {ch("#a", {m("ben", "o"), m("AL")})})});
  // Both entries fold equal to the new nickname as well. The first is renamed and the other
  // removed as a duplicate, unlike the case above, where AL does not clash with ben.
  c.push_back({"memberRenamed to another case of the same nickname",
               in(rfc, {ch("#a", {m("al"), m("x"), m("AL")})}), {ev::MemberRenamed{"al", "Al", {}}},
               in(rfc, {ch("#a", {m("Al"), m("x")})})});
  c.push_back({"nicknameChanged renames the own entry everywhere",
               in(rfc, {ch("#a", {m("ME", "o"), m("you")}), ch("#b", {m("x")})}), {ev::NicknameChanged{"me_"}},
               changed(in(rfc, {ch("#a", {m("me_", "o"), m("you")}), ch("#b", {m("x")})}),
                       [](auto& s) { s.nickname = "me_"; })});
  c.push_back({"nicknameChanged without channels sets the nickname", ConnectionState::initial("me", rfc),
               {ev::NicknameChanged{"other"}}, ConnectionState::initial("other", rfc)});
  // Granting o turns "ov" into "vo": the letter is taken out and put at the end, even if it was
  // already held. Revoking v turns "vo" into "o". Revoking h from d, who lacks it, and a mode for
  // an unlisted nickname change nothing.
  c.push_back({"memberMode moves a granted letter to the end and removes a revoked one",
               in(rfc, {ch("#a", {m("a", "ov"), m("b", "vo"), m("c", "ov"), m("d", "")})}),
               {ev::MemberMode{"#a", "A", U'o', true}, ev::MemberMode{"#a", "b", U'v', false},
                ev::MemberMode{"#a", "c", U'o', true}, ev::MemberMode{"#a", "d", U'h', false},
                ev::MemberMode{"#a", "nobody", U'o', true}},
               in(rfc, {ch("#a", {m("a", "vo"), m("b", "o"), m("c", "vo"), m("d", "")})})});
  c.push_back({"memberMode changes only the first entry of a nickname",
               in(rfc, {ch("#a", {m("a", ""), m("A", "")})}), {ev::MemberMode{"#a", "a", U'v', true}},
               in(rfc, {ch("#a", {m("a", "v"), m("A", "")})})});
  // The bytes c3 a9 are U+00E9 in UTF-8, so the letter must be matched as two bytes. It occurs
  // twice before the event; both occurrences go and one is appended, giving o, v and the letter.
  c.push_back({"memberMode with a letter beyond ASCII", in(rfc, {ch("#a", {m("a", "o\xc3\xa9v\xc3\xa9")})}),
               {ev::MemberMode{"#a", "a", U'\u00e9', true}}, in(rfc, {ch("#a", {m("a", "ov\xc3\xa9")})})});
  return c;
}

// The text shares nothing with the state, so it still tells the old contents if a later edit
// reaches a shared member list.
std::string json_of(const ConnectionState& s) {
  std::string out;
  append_json(s, out);
  return out;
}

TEST(Reducer, Table) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string before = json_of(c.before);
    EXPECT_EQ(apply_all(c.before, c.events), c.after);
    // apply_all worked on a copy, which shares member lists with c.before until it changes them.
    EXPECT_EQ(json_of(c.before), before) << "a copy taken before the events must not change";
  }
}

// Several of these name bob, #a or me, which do exist in the state, so an event kind handled by
// mistake has something to hit.
TEST(Reducer, KindsThatDoNotConcernTheStateChangeNothing) {
  const ConnectionState before = in(rfc, {ch("#a", {m("bob", "o")}, "t")});
  const std::vector<irc::Event> others = {
      ev::NicknameFailed{"me", "in use"},
      ev::Message{"bob", "#a", "hi", 1, "id", false},
      ev::Notice{"srv", "text", std::nullopt, std::nullopt, false},
      ev::JoinFailed{"#a", "banned"},
      ev::ChannelMode{"#a", "bob", "+m"},
      ev::ModeList{"#a", U'b', {}},
      ev::ModeListChanged{"#a", U'b', "*!*@x", true, "bob"},
      ev::Whois{"bob", 311, {"a"}},
      ev::Redacted{"bob", "#a", "id"},
      ev::Typing{"bob", "#a", irc::Typing::active},
      ev::ReadMarker{"#a", 5},
      ev::BouncerAnswer{"ADDNETWORK", "n", std::nullopt},
      ev::ServerError{421, "X", "Unknown command"},
  };
  for (const auto& e : others) {
    SCOPED_TRACE(irc::type_tag(e));
    EXPECT_EQ(apply_all(before, {e}), before);
  }
}

TEST(Reducer, ChannelFindsTheFirstEntryThatFoldsEqual) {
  ConnectionState s = in(rfc, {ch("#A["), ch("#a{")});
  ASSERT_NE(channel(s, "#a{"), nullptr);
  // Compares addresses, because both channels fold equal and only the position tells which was
  // found. Under ascii the same lookup skips #A[ and reaches the second entry.
  EXPECT_EQ(channel(s, "#a{"), &s.channels[0]);
  EXPECT_EQ(channel(s, "#b"), nullptr);
  s.casemapping = ascii;
  EXPECT_EQ(channel(s, "#a{"), &s.channels[1]);
}

TEST(Reducer, AWhoBurstOverALargeChannelMatchesTheUpdateByUpdateResult) {
  // The indexed path must give what applying each update to every member gives.
  ConnectionState s = in(rfc, {ch("#big"), ch("#small")});
  for (int i = 0; i < 500; ++i) s.channels[0].members.edit().push_back(m("n[" + std::to_string(i) + "]"));
  // The small channel lists one nickname twice under rfc1459, so an index that keeps one position
  // per nickname and channel would miss the second entry.
  s.channels[1].members = {m("N{7}"), m("n{7}")};
  std::vector<irc::MemberUpdate> updates;
  // Every seventh nickname gets two updates, 144 in all for i from 0 to 497. The first is spelled
  // with N and braces, so it reaches n[i] through folding; the second sets other fields of the
  // same member.
  for (int i = 0; i < 500; i += 7) {
    updates.push_back({"N{" + std::to_string(i) + "}", "u" + std::to_string(i), "h", std::nullopt, std::nullopt,
                       std::nullopt});
    updates.push_back({"n[" + std::to_string(i) + "]", std::nullopt, std::nullopt, true, std::nullopt, "a"});
  }
  // Must be copied before s changes: both start equal, one takes the updates as separate events
  // and the other as a single one.
  ConnectionState expected = s;
  for (const auto& u : updates) apply(expected, irc::Event(ev::MemberUpdates{{u}}));
  apply(s, irc::Event(ev::MemberUpdates{updates}));
  EXPECT_EQ(s, expected);
  // Guards against both ways being wrong alike. At i = 7 the first update brings u7 and h, the
  // second away and account a; the bot flag and the spelling n{7} stay.
  EXPECT_EQ(s.channels[1].members[1], m("n{7}", "", "u7", "h", true, false, "a"));
}

}  // namespace
}  // namespace kivo_core::journal
