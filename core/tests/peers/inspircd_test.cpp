// Two sessions on a real InspIRCd: what one does in a channel reaches the other as events:
// membership (join, names, part, kick, nick, quit), topics, ban, exception and invitation lists,
// the mute extban, WHO with away-notify, typing notifications carried as client tags,
// echo-message, CTCP answers with their rate limit, the server's case mapping deciding which
// channel names are one, and the longest message the session accepts reaching another person
// and its own echo whole (also after the host is cloaked, and before any line has shown the
// session its address), and the server's own reason when it turns a client away before
// registration. The daemon is started once per suite, on a free loopback port.
#include "inspircd_peer.hpp"
#include "peer_client.hpp"
#include "relayed_length.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace peers_test;

namespace {

constexpr auto kRegistration = 15s;  // the server holds every registration for about a second

// Runs one raw line through the session; the answer.
Ack send(PeerClient& client, std::string line, std::optional<std::string> requires_channel = std::nullopt) {
  return client.call([&](Session& s) { return s.send_line(line, requires_channel); });
}

Member member(std::string nickname, std::string modes = "") {
  return Member{std::move(nickname), std::move(modes), "kivo", "127.0.0.1", false, false, ""};
}

// A names list in nickname order: this server lists members in no fixed order.
std::optional<events::Members> sorted(std::optional<events::Members> list) {
  if (list)
    std::sort(list->members.begin(), list->members.end(),
              [](const Member& a, const Member& b) { return a.nickname < b.nickname; });
  return list;
}

class InspircdFixture : public PeerSuite<InspircdPeer> {
 protected:
  static void start_with(const std::string& casemapping) {
    start_suite({"inspircd"}, {}, [&](InspircdPeer& p) { return p.start(casemapping); });
  }
};

// The server as Debian ships it: rfc1459 case mapping.
class Inspircd : public InspircdFixture {
 protected:
  static void SetUpTestSuite() { start_with("rfc1459"); }
};

// The same server announcing the ascii case mapping.
class InspircdAscii : public InspircdFixture {
 protected:
  static void SetUpTestSuite() { start_with("ascii"); }
};

}  // namespace

TEST_F(Inspircd, MembershipFollowsJoinsNamesTopicNickKickPartAndQuit) {
  PeerClient alice, bob;
  alice.start(peers_->config("alice"));
  bob.start(peers_->config("bob"));
  ASSERT_TRUE(alice.wait_for("connected", kRegistration)) << alice.history();
  ASSERT_TRUE(bob.wait_for("connected", kRegistration)) << bob.history();

  ASSERT_TRUE(send(alice, "JOIN #room"));
  ASSERT_EQ(alice.next_of<events::Joined>(), events::Joined{"#room"}) << alice.history();
  // The names reply with prefixes and user@host (multi-prefix, userhost-in-names).
  EXPECT_EQ(alice.next_of<events::Members>(), (events::Members{"#room", {member("alice", "o")}})) << alice.history();
  ASSERT_TRUE(send(alice, "TOPIC #room :first topic"));
  EXPECT_EQ(alice.next_of<events::Topic>(), (events::Topic{"#room", "first topic"})) << alice.history();

  ASSERT_TRUE(send(bob, "JOIN #room"));
  EXPECT_EQ(bob.next_of<events::Joined>(), events::Joined{"#room"}) << bob.history();
  EXPECT_EQ(bob.next_of<events::Topic>(), (events::Topic{"#room", "first topic"})) << bob.history();
  EXPECT_EQ(sorted(bob.next_of<events::Members>()), (events::Members{"#room", {member("alice", "o"), member("bob")}}))
      << bob.history();
  EXPECT_EQ(alice.next_of<events::MemberJoined>(), (events::MemberJoined{"#room", member("bob")})) << alice.history();

  // +t: only operators set the topic; the refusal is the server's error.
  ASSERT_TRUE(send(bob, "TOPIC #room :set by bob"));
  const auto refused = bob.next_of<events::ServerError>();
  ASSERT_TRUE(refused) << bob.history();
  EXPECT_EQ(refused->code, 482);
  EXPECT_EQ(refused->context, "#room");
  ASSERT_TRUE(send(alice, "TOPIC #room :second topic"));
  EXPECT_EQ(alice.next_of<events::Topic>(), (events::Topic{"#room", "second topic"})) << alice.history();
  EXPECT_EQ(bob.next_of<events::Topic>(), (events::Topic{"#room", "second topic"})) << bob.history();

  ASSERT_TRUE(send(bob, "NICK bobby"));
  EXPECT_EQ(bob.next_of<events::NicknameChanged>(), events::NicknameChanged{"bobby"}) << bob.history();
  EXPECT_EQ(alice.next_of<events::MemberRenamed>(), (events::MemberRenamed{"bob", "bobby", {}})) << alice.history();

  // A member mode granted and taken.
  ASSERT_TRUE(send(alice, "MODE #room +v bobby"));
  EXPECT_EQ(bob.next_of<events::MemberMode>(), (events::MemberMode{"#room", "bobby", U'v', true})) << bob.history();
  EXPECT_EQ(alice.next_of<events::MemberMode>(), (events::MemberMode{"#room", "bobby", U'v', true})) << alice.history();

  ASSERT_TRUE(send(alice, "KICK #room bobby :out you go"));
  EXPECT_EQ(bob.next_of<events::Kicked>(), (events::Kicked{"#room", "alice", "out you go"})) << bob.history();
  EXPECT_EQ(alice.next_of<events::MemberKicked>(), (events::MemberKicked{"#room", "bobby", "alice", "out you go"}))
      << alice.history();
  // The channel is forgotten with the kick: a line that needs it is refused.
  EXPECT_FALSE(send(bob, "PRIVMSG #room :still here?", "#room"));

  ASSERT_TRUE(send(bob, "JOIN #room"));
  EXPECT_EQ(alice.next_of<events::MemberJoined>(), (events::MemberJoined{"#room", member("bobby")})) << alice.history();
  ASSERT_TRUE(send(bob, "PART #room :see you"));
  EXPECT_EQ(bob.next_of<events::Left>(), events::Left{"#room"}) << bob.history();
  EXPECT_EQ(alice.next_of<events::MemberLeft>(), (events::MemberLeft{"#room", "bobby", "see you"})) << alice.history();

  ASSERT_TRUE(send(bob, "JOIN #room"));
  EXPECT_TRUE(alice.next_of<events::MemberJoined>()) << alice.history();
  const auto quit = bob.call([](Session& s) { return s.raw("QUIT :gone home"); });
  ASSERT_TRUE(quit) << quit.error().text;
  EXPECT_EQ(alice.next_of<events::MemberQuit>(), (events::MemberQuit{"bobby", "Quit: gone home", {}})) << alice.history();
  EXPECT_EQ(bob.finish().rfind("connectionLost: The server closed the connection: ", 0), 0u) << bob.history();
}

TEST_F(Inspircd, BanExceptionAndInvitationListsAndTheMuteExtban) {
  PeerClient alice, bob;
  alice.start(peers_->config("alice"));
  bob.start(peers_->config("bob"));
  ASSERT_TRUE(alice.wait_for("connected", kRegistration)) << alice.history();
  ASSERT_TRUE(bob.wait_for("connected", kRegistration)) << bob.history();

  // EXTBAN=,m: muting is a ban with the "m:" prefix; the three list modes are known.
  // The second 005 line holds PREFIX; the first one already names the mute rule.
  const auto support = alice.next_of<events::Support>([](const events::Support& s) { return s.prefixes.size() == 2; });
  ASSERT_TRUE(support) << alice.history();
  EXPECT_EQ(support->mute, (Mute{U'b', "m:"}));
  EXPECT_EQ(support->modes.lists, "Ibe");
  EXPECT_EQ(support->prefixes, (std::vector<PrefixMode>{{U'o', U'@'}, {U'v', U'+'}}));

  ASSERT_TRUE(send(alice, "JOIN #lists"));
  ASSERT_TRUE(alice.next_of<events::Members>()) << alice.history();
  ASSERT_TRUE(send(bob, "JOIN #lists"));
  ASSERT_TRUE(bob.next_of<events::Members>()) << bob.history();

  struct ListCase {
    char32_t mode;
    const char* mask;
  };
  const ListCase lists[] = {{U'b', "bad!*@*"}, {U'e', "good!*@*"}, {U'I', "friend!*@*"}};
  for (const auto& l : lists) {
    const std::string letter(1, static_cast<char>(l.mode));
    ASSERT_TRUE(send(alice, "MODE #lists +" + letter + " " + l.mask));
    EXPECT_EQ(alice.next_of<events::ChannelMode>(), (events::ChannelMode{"#lists", "alice", "+" + letter + " " + l.mask}))
        << alice.history();
    EXPECT_EQ(alice.next_of<events::ModeListChanged>(), (events::ModeListChanged{"#lists", l.mode, l.mask, true, "alice"}))
        << alice.history();
    EXPECT_EQ(bob.next_of<events::ModeListChanged>(), (events::ModeListChanged{"#lists", l.mode, l.mask, true, "alice"}))
        << bob.history();
  }
  for (const auto& l : lists) {
    const std::string letter(1, static_cast<char>(l.mode));
    ASSERT_TRUE(send(bob, "MODE #lists " + letter));
    const auto list = bob.next_of<events::ModeList>();
    ASSERT_TRUE(list) << bob.history();
    EXPECT_EQ(list->channel, "#lists");
    EXPECT_EQ(list->mode, l.mode);
    ASSERT_EQ(list->entries.size(), 1u) << bob.history();
    EXPECT_EQ(list->entries[0].mask, l.mask);
    EXPECT_EQ(list->entries[0].set_by.rfind("alice", 0), 0u) << list->entries[0].set_by;
    EXPECT_TRUE(list->entries[0].set_at) << bob.history();
  }
  ASSERT_TRUE(send(alice, "MODE #lists -b bad!*@*"));
  EXPECT_EQ(bob.next_of<events::ModeListChanged>(), (events::ModeListChanged{"#lists", U'b', "bad!*@*", false, "alice"}))
      << bob.history();
  ASSERT_TRUE(send(bob, "MODE #lists b"));
  EXPECT_EQ(bob.next_of<events::ModeList>(), (events::ModeList{"#lists", U'b', {}})) << bob.history();

  // Muted: bob's line is refused by the server and never reaches alice; unmuted, it does.
  ASSERT_TRUE(send(alice, "MODE #lists +b m:bob!*@*"));
  EXPECT_EQ(bob.next_of<events::ModeListChanged>(), (events::ModeListChanged{"#lists", U'b', "m:bob!*@*", true, "alice"}))
      << bob.history();
  ASSERT_TRUE(bob.call([](Session& s) { return s.message("#lists", "muted line"); }));
  const auto refused = bob.next_of<events::ServerError>();
  ASSERT_TRUE(refused) << bob.history();
  EXPECT_EQ(refused->code, 404);
  EXPECT_EQ(refused->context, "#lists");
  ASSERT_TRUE(send(alice, "MODE #lists -b m:bob!*@*"));
  ASSERT_TRUE(bob.next_of<events::ModeListChanged>()) << bob.history();
  ASSERT_TRUE(bob.call([](Session& s) { return s.message("#lists", "heard line"); }));
  const auto heard = alice.next_of<events::Message>([](const events::Message& m) { return m.sender == "bob"; });
  ASSERT_TRUE(heard) << alice.history();
  EXPECT_EQ(heard->text, "heard line") << alice.history();
}

TEST_F(Inspircd, WhoOnJoinAndAwayNotifyKeepAwayStates) {
  PeerClient alice, bob;
  alice.start(peers_->config("alice"));
  bob.start(peers_->config("bob"));
  ASSERT_TRUE(alice.wait_for("connected", kRegistration)) << alice.history();
  ASSERT_TRUE(bob.wait_for("connected", kRegistration)) << bob.history();

  ASSERT_TRUE(send(bob, "AWAY :lunch"));
  ASSERT_TRUE(send(bob, "JOIN #who"));
  ASSERT_TRUE(bob.next_of<events::Members>()) << bob.history();
  // The session asks WHO for a channel it joins: the reply says who is away.
  ASSERT_TRUE(send(alice, "JOIN #who"));
  auto find = [](const std::vector<MemberUpdate>& list, const std::string& nick) {
    return std::find_if(list.begin(), list.end(), [&](const MemberUpdate& u) { return u.nickname == nick; });
  };
  // (The answer to the session's WHO of itself after the welcome may come first.)
  const auto updates = alice.next_of<events::MemberUpdates>(
      [&](const events::MemberUpdates& u) { return find(u.updates, "bob") != u.updates.end(); });
  ASSERT_TRUE(updates) << alice.history();
  const auto bob_update = find(updates->updates, "bob");
  ASSERT_NE(bob_update, updates->updates.end()) << alice.history();
  EXPECT_EQ(bob_update->away, true);
  EXPECT_EQ(bob_update->user, "kivo");
  EXPECT_EQ(bob_update->host, "127.0.0.1");
  // The server announces a bot mode, so the WHO flags tell bots apart.
  EXPECT_EQ(bob_update->bot, false);
  const auto alice_update = find(updates->updates, "alice");
  ASSERT_NE(alice_update, updates->updates.end()) << alice.history();
  EXPECT_EQ(alice_update->away, false);

  // away-notify: every change reaches the other member at once.
  ASSERT_TRUE(send(bob, "AWAY"));
  EXPECT_EQ(alice.next_of<events::MemberUpdates>(),
            (events::MemberUpdates{{MemberUpdate{"bob", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt}}}))
      << alice.history();
  ASSERT_TRUE(send(bob, "AWAY :again"));
  EXPECT_EQ(alice.next_of<events::MemberUpdates>(),
            (events::MemberUpdates{{MemberUpdate{"bob", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt}}}))
      << alice.history();
}

TEST_F(Inspircd, TypingIsRelayedAndOwnMessagesComeBackEchoed) {
  PeerClient alice, bob;
  alice.start(peers_->config("alice"));
  bob.start(peers_->config("bob"));
  ASSERT_TRUE(alice.wait_for("connected", kRegistration)) << alice.history();
  ASSERT_TRUE(bob.wait_for("connected", kRegistration)) << bob.history();
  ASSERT_TRUE(send(alice, "JOIN #talk"));
  ASSERT_TRUE(alice.next_of<events::Members>()) << alice.history();
  ASSERT_TRUE(send(bob, "JOIN #talk"));
  ASSERT_TRUE(bob.next_of<events::Members>()) << bob.history();

  // The client tag goes through the server to the channel and to a nickname.
  ASSERT_TRUE(alice.call([](Session& s) { return s.typing("#talk", Typing::active); }));
  EXPECT_EQ(bob.next_of<events::Typing>(), (events::Typing{"alice", "#talk", Typing::active})) << bob.history();
  ASSERT_TRUE(alice.call([](Session& s) { return s.typing("bob", Typing::paused); }));
  EXPECT_EQ(bob.next_of<events::Typing>(), (events::Typing{"alice", "bob", Typing::paused})) << bob.history();

  const auto sent = alice.call([](Session& s) { return s.message("#talk", "hello, channel"); });
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_EQ(*sent, (Sent{"alice", true}));
  // The echo is the message as everyone got it: same time and message id.
  const auto own = alice.next_of<events::Message>();
  const auto theirs = bob.next_of<events::Message>();
  ASSERT_TRUE(own) << alice.history();
  ASSERT_TRUE(theirs) << bob.history();
  EXPECT_EQ(own->sender, "alice");
  EXPECT_EQ(own->target, "#talk");
  EXPECT_EQ(own->text, "hello, channel");
  ASSERT_TRUE(own->time && own->msgid) << alice.history();
  EXPECT_EQ(*own, *theirs);
  EXPECT_FALSE(own->replayed);

  ASSERT_TRUE(bob.call([](Session& s) { return s.message("alice", "hello, you"); }));
  const auto direct = alice.next_of<events::Message>();
  ASSERT_TRUE(direct) << alice.history();
  EXPECT_EQ(direct->sender, "bob");
  EXPECT_EQ(direct->target, "alice");
  EXPECT_EQ(direct->text, "hello, you");
  // No local line was made for either: the server echoed both.
  for (const auto& line : alice.seen()) EXPECT_EQ(line.find("message: * "), std::string::npos) << line;
}

TEST_F(Inspircd, CtcpQueriesAreShownAndAnsweredThreeTimesInTenSeconds) {
  PeerClient alice, bob;
  alice.start(peers_->config("alice"));
  bob.start(peers_->config("bob"));
  ASSERT_TRUE(alice.wait_for("connected", kRegistration)) << alice.history();
  ASSERT_TRUE(bob.wait_for("connected", kRegistration)) << bob.history();

  struct Query {
    const char* command;
    const char* params;
  };
  for (const Query q : {Query{"VERSION", ""}, Query{"PING", "12345"}, Query{"TIME", ""}, Query{"VERSION", ""}})
  {
    const auto sent = bob.call([&](Session& s) { return s.ctcp("alice", q.command, q.params); });
    ASSERT_TRUE(sent) << q.command << ": " << sent.error().text << bob.history();
  }
  // A plain message behind the queries: once it is in, alice has handled all four.
  {
    const auto sent = bob.call([](Session& s) { return s.message("alice", "that was all"); });
    ASSERT_TRUE(sent) << sent.error().text;
  }
  ASSERT_TRUE(alice.wait_for("message: bob alice that was all")) << alice.history();

  std::vector<std::string> shown, answered;
  for (const auto& line : alice.seen()) {
    if (line.rfind("message: * bob \u2190 bob: ", 0) == 0) shown.push_back(line.substr(std::string("message: * bob ").size()));
    if (line.rfind("message: * bob \u2192 bob: ", 0) == 0) answered.push_back(line.substr(std::string("message: * bob ").size()));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"\u2190 bob: VERSION", "\u2190 bob: PING 12345", "\u2190 bob: TIME",
                                             "\u2190 bob: VERSION"}))
      << alice.history();
  ASSERT_EQ(answered.size(), 3u) << alice.history();
  EXPECT_EQ(answered[0], "\u2192 bob: VERSION kivo");
  EXPECT_EQ(answered[1], "\u2192 bob: PING 12345");
  EXPECT_EQ(answered[2].rfind("\u2192 bob: TIME 20", 0), 0u) << answered[2];
  EXPECT_EQ(answered[2].back(), 'Z') << answered[2];

  // The three answers reached bob as replies; the fourth query got none.
  ASSERT_TRUE(alice.call([](Session& s) { return s.message("bob", "done"); }));
  ASSERT_TRUE(bob.wait_for("message: alice bob done")) << bob.history();
  std::vector<std::string> replies;
  for (const auto& line : bob.seen())
    if (line.rfind("message: * alice \u2190 alice: ", 0) == 0) replies.push_back(line.substr(std::string("message: * alice ").size()));
  ASSERT_EQ(replies.size(), 3u) << bob.history();
  EXPECT_EQ(replies[0], "\u2190 alice: VERSION kivo");
  EXPECT_EQ(replies[1], "\u2190 alice: PING 12345");
  EXPECT_EQ(replies[2].rfind("\u2190 alice: TIME 20", 0), 0u) << replies[2];
}

TEST_F(Inspircd, Rfc1459MappingFoldsBracketsOfChannelNames) {
  PeerClient alice, bob;
  alice.start(peers_->config("alice"));
  bob.start(peers_->config("bob"));
  ASSERT_TRUE(alice.wait_for("connected", kRegistration)) << alice.history();
  ASSERT_TRUE(bob.wait_for("connected", kRegistration)) << bob.history();
  EXPECT_EQ(alice.next_of<events::Casemapping>(), events::Casemapping{Casemapping::rfc1459}) << alice.history();

  ASSERT_TRUE(send(alice, "JOIN #Map[1]"));
  EXPECT_EQ(alice.next_of<events::Joined>(), events::Joined{"#Map[1]"}) << alice.history();
  // One channel for the server, one for the session: a line for the other spelling is let through.
  EXPECT_TRUE(send(alice, "PRIVMSG #map{1} :folded", "#map{1}"));
  ASSERT_TRUE(send(bob, "JOIN #MAP{1}"));
  EXPECT_EQ(bob.next_of<events::Joined>(), events::Joined{"#Map[1]"}) << bob.history();
  EXPECT_EQ(alice.next_of<events::MemberJoined>(), (events::MemberJoined{"#Map[1]", member("bob")})) << alice.history();
}

TEST_F(InspircdAscii, AsciiMappingKeepsBracketNamesApart) {
  PeerClient alice, square, curly;
  alice.start(peers_->config("alice"));
  square.start(peers_->config("dup[a]"));
  curly.start(peers_->config("dup{a}"));
  ASSERT_TRUE(alice.wait_for("connected", kRegistration)) << alice.history();
  ASSERT_TRUE(square.wait_for("connected", kRegistration)) << square.history();
  ASSERT_TRUE(curly.wait_for("connected", kRegistration)) << curly.history();
  // The announced mapping replaces the rfc1459 one the session starts with.
  EXPECT_EQ(alice.next_of<events::Casemapping>(), events::Casemapping{Casemapping::ascii}) << alice.history();

  ASSERT_TRUE(send(alice, "JOIN #map[1]"));
  EXPECT_EQ(alice.next_of<events::Joined>(), events::Joined{"#map[1]"}) << alice.history();
  ASSERT_TRUE(send(alice, "JOIN #map{1}"));
  EXPECT_EQ(alice.next_of<events::Joined>(), events::Joined{"#map{1}"}) << alice.history();
  ASSERT_TRUE(send(square, "JOIN #map[1]"));
  ASSERT_TRUE(square.next_of<events::Members>()) << square.history();
  ASSERT_TRUE(send(curly, "JOIN #map[1]"));
  ASSERT_TRUE(curly.next_of<events::Members>()) << curly.history();

  // Two nicknames that rfc1459 would fold together are two members.
  ASSERT_TRUE(send(alice, "NAMES #map[1]"));
  const auto names = sorted(alice.next_of<events::Members>([](const events::Members& m) { return m.members.size() == 3; }));
  ASSERT_TRUE(names) << alice.history();
  EXPECT_EQ(names->channel, "#map[1]");
  EXPECT_EQ(names->members, (std::vector<Member>{member("alice", "o"), member("dup[a]"), member("dup{a}")}));

  // Leaving one of the two channels keeps the other.
  ASSERT_TRUE(send(alice, "PART #map[1]"));
  EXPECT_EQ(alice.next_of<events::Left>(), events::Left{"#map[1]"}) << alice.history();
  EXPECT_TRUE(send(alice, "PRIVMSG #map{1} :still in", "#map{1}"));
  const auto folded = send(alice, "PRIVMSG #MAP{1} :letters still fold", "#MAP{1}");
  EXPECT_TRUE(folded) << folded.error().text << alice.history();
  const auto gone = send(alice, "PRIVMSG #map[1] :gone", "#map[1]");
  ASSERT_FALSE(gone);
  EXPECT_FALSE(gone.error().text.empty());
}

TEST_F(Inspircd, LongestChannelLineArrivesWholeAtOthersAndInItsEcho) {
  PeerClient ours;
  ours.start(peers_->config("relay1"));
  Observer other(peers_->port, "watch1");
  std::string prefix;  // ":relay1!kivo@127.0.0.1 "
  ASSERT_NO_FATAL_FAILURE(meet(ours, "relay1", other, "#relay", &prefix));
  for (const Kind kind : {Kind::message, Kind::notice, Kind::action}) {
    const auto relayed = expect_longest_arrives_whole(ours, "relay1", other, kind, "#relay", prefix.size());
    EXPECT_EQ(relayed.prefix, prefix) << name_of(kind);
    EXPECT_EQ(relayed.line.size(), kLineBytes) << name_of(kind);
    if (kind == Kind::message) expect_echo_whole(ours, "relay1", "#relay", relayed.text);
  }
  // Written as it is, one byte more loses its last byte on the way: the limit is the server's.
  const std::size_t longest = longest_text(Kind::message, "#relay", prefix.size());
  const std::string over = ascii_text(longest + 1, 'Z');
  const std::string line = wire(Kind::message, "#relay", over);
  const auto written = ours.call([&](Session& s) { return s.raw(line); });
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(other.line_with(prefix), prefix + wire(Kind::message, "#relay", over.substr(0, longest)));
}

TEST_F(Inspircd, LongestChannelLineFollowsTheCloakedHost) {
  PeerClient ours;
  ours.start(peers_->config("relay2"));
  Observer other(peers_->port, "watch2");
  std::string at_join;
  ASSERT_NO_FATAL_FAILURE(meet(ours, "relay2", other, "#cloak", &at_join));
  // +x shows others "cloak-{hashes}.IP" (the session reads it from CHGHOST, 396 and the MODE
  // line); -x shows 127.0.0.1 again.
  expect_longest_follows_cloaking(ours, "relay2", other, "#cloak", at_join, Echo::whole);
}

TEST_F(Inspircd, BeforeAnyJoinAPrivateLineMayBeAsLongAsTheAddressTheOwnWhoAfterTheWelcomeShows) {
  PeerClient ours;
  ours.start(peers_->config("relay3"));
  Observer other(peers_->port, "watch3");
  ASSERT_NO_FATAL_FAILURE(meet(ours, "relay3", other));
  expect_longest_private_line_after_own_who(ours, "relay3", other, ":relay3!kivo@127.0.0.1 ", Echo::whole);
}

TEST_F(Inspircd, AClientTurnedAwayBeforeRegistrationIsToldTheServersReason) {
  // As for a Z-line or a connection throttle: the server sends ERROR at once and closes the link.
  PeerClient refused;
  refused.start(plain_config(peers_->refusing_port, "refused"));
  const std::string last = refused.finish(kRegistration);
  EXPECT_EQ(refused.seen().size(), 1u) << joined(refused.seen());
  const std::string lost = "connectionLost: The server closed the connection: Closing link: (";
  EXPECT_EQ(last.substr(0, lost.size()), lost) << last;
  const std::string reason = "@127.0.0.1) [" + std::string(InspircdPeer::refusal) + "]";
  EXPECT_TRUE(last.size() > reason.size() && last.ends_with(reason)) << last;
}
