// Received ordinary commands: each line in, the events and writes it asks for out.

#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace irc = kivo_core::irc;
namespace ev = kivo_core::irc::events;

namespace {

using Events = std::vector<irc::Event>;
using Lines = std::vector<std::string>;

// One row of a table test. Events are compared exactly and in order, so an empty list asserts that
// the line is dropped. A row that leaves out `writes` asserts that nothing is sent.
struct Case {
  std::string line;
  Events events;
  Lines writes = {};
};

// Runs each case on a fresh fixture prepared by `setup`.
template <class Setup>
void run_cases(const std::vector<Case>& cases, Setup setup) {
  // A new fixture for each row keeps joined channels, the operator flag and request pacing from
  // leaking into the next one. The checks are EXPECTs labelled with the line, so one failing row
  // does not hide the rest.
  for (const auto& c : cases) {
    kivo_testing::LineFixture f;
    setup(f);
    f.feed(c.line);
    EXPECT_EQ(f.events(), c.events) << c.line;
    EXPECT_EQ(f.writes(), c.writes) << c.line;
    EXPECT_FALSE(f.output().ended()) << c.line;
  }
}
void run_cases(const std::vector<Case>& cases) {
  run_cases(cases, [](kivo_testing::LineFixture&) {});
}

// Sets the nickname alone; the other fields keep their defaults, which is enough for seeding a
// names list that is searched by nickname.
irc::Member member_named(std::string nickname) {
  irc::Member m;
  m.nickname = std::move(nickname);
  return m;
}

// An update that changes nothing yet. Callers set just the fields they expect in the event, so a
// field the handler fills in by mistake makes the comparison fail.
irc::MemberUpdate update(std::string nickname) {
  irc::MemberUpdate u;
  u.nickname = std::move(nickname);
  return u;
}

// Runs a line through the command handler alone, with per-line values the stage would compute
// (the prefix values are filled in here); answers its events.
Events direct(kivo_testing::LineFixture& f, std::string_view text, irc::LineValues values) {
  auto line = irc::Message::parse(text);
  // Throwing stops the test here, since everything below dereferences the parsed line.
  if (!line) throw std::runtime_error("unparsable test line");
  if (const auto& prefix = line->prefix()) {
    // A server prefix has no nickname, user or host, so only `source` is set for it. Handlers that
    // need a user can then tell the two kinds apart.
    if (prefix->kind == irc::Prefix::Kind::User) {
      values.sender_nick = prefix->name;
      values.user = prefix->user;
      values.host = prefix->host;
    }
    values.source = prefix->name;
  }
  irc::LineOutput out;
  EXPECT_TRUE(irc::handle_command(f.state(), *line, values, out));
  Events got;
  // Only events are collected; written lines and other steps in the output are left out, so a test
  // that cares about writes has to go through the fixture's `feed`.
  for (const auto& step : out.steps())
    if (const auto* e = std::get_if<irc::Event>(&step)) got.push_back(*e);
  return got;
}

// A joined channel whose names list is complete, with the given members.
void joined_with(kivo_testing::LineFixture& f, const std::string& channel, const std::vector<std::string>& members) {
  // Fills the state directly instead of feeding a JOIN, so no events, WHO or pacing changes get in
  // the way. Keys are folded names and values keep the given spelling. Looking up `member_index`
  // creates the entry even for an empty member list, and that entry is what marks the names list
  // as complete.
  auto& s = f.state();
  const auto folded = s.casemapping.fold(channel);
  s.joined_channels[folded] = channel;
  auto& index = s.member_index[folded];
  for (const auto& m : members) index[s.casemapping.fold(m)] = m;
}

// --- NICK --------------------------------------------------------------------------------

TEST(IncomingNick, OwnChangeUnderRfc1459IsRecognisedAcrossCaseAndBrackets) {
  // Under rfc1459 the brackets [ ] are the upper case of { }, so both "Me[away]" and the prefix
  // "me{AWAY}" fold to "me{away}". A plain ASCII comparison would take this for someone else's
  // rename. The index entry has to move to the new key "me2" as well, or later lookups would still
  // find the old name.
  kivo_testing::LineFixture f;
  f.state().nickname = "Me[away]";
  joined_with(f, "#c", {"Me[away]", "bob"});
  f.feed(":me{AWAY}!u@h NICK :Me2");
  EXPECT_EQ(f.events(), (Events{ev::NicknameChanged{"Me2"}}));
  EXPECT_EQ(f.state().nickname, "Me2");
  const auto& index = f.state().member_index.at("#c");
  EXPECT_FALSE(index.contains("me{away}"));
  EXPECT_EQ(index.at("me2"), "Me2");
}

// A rename event lists only the channels whose pending names contain the old nickname. #busy holds
// "BOB" and #also holds "bob", so both match after folding and appear in their stored spelling.
// #other has only carol, and #done is already complete, so its index is updated but it is not
// listed.
TEST(IncomingNick, OtherUsersRenameCarriesTheChannelsOfNamesStillArriving) {
  kivo_testing::LineFixture f;
  joined_with(f, "#done", {"bob"});
  f.state().joined_channels["#busy"] = "#Busy";
  f.state().joined_channels["#also"] = "#Also";
  kivo_testing::seed_names(f.state().pending_names, "#busy", {member_named("BOB")});
  kivo_testing::seed_names(f.state().pending_names, "#also", {member_named("bob")});
  kivo_testing::seed_names(f.state().pending_names, "#other", {member_named("carol")});
  f.feed(":bob!u@h NICK robert");
  EXPECT_EQ(f.events(), (Events{ev::MemberRenamed{"bob", "robert", {"#Also", "#Busy"}}}));
  EXPECT_EQ(f.state().member_index.at("#done").at("robert"), "robert");
  EXPECT_FALSE(f.state().member_index.at("#done").contains("bob"));

  // Names lists complete everywhere: nothing listed.
  kivo_testing::LineFixture g;
  // With no names pending, the event still goes out, with an empty channel list.
  joined_with(g, "#done", {"bob"});
  g.feed(":bob!u@h NICK robert");
  EXPECT_EQ(g.events(), (Events{ev::MemberRenamed{"bob", "robert", {}}}));
}

TEST(IncomingNick, DroppedWithoutUserPrefixOrNickname) {
  // In order: a server as the source, no prefix at all, a missing nickname, and an empty one. The
  // last row comes from the session's own user, whose nickname must not become empty.
  run_cases({
      {":irc.example.net NICK robert", {}},
      {"NICK robert", {}},
      {":bob!u@h NICK", {}},
      {":me!u@h NICK :", {}},
  });
}

// --- MODE --------------------------------------------------------------------------------

TEST(IncomingMode, OwnUserModesFollowTheOperatorFlag) {
  // One fixture is used throughout because the operator flag carries over from line to line. An
  // event is sent only when the flag changes: +io sets it, +i leaves it alone, -o clears it. In
  // "+o-o" each letter is applied in turn, giving two events and a final value of false.
  kivo_testing::LineFixture f;
  f.feed(":me MODE me +io");
  EXPECT_EQ(f.events(), (Events{ev::Oper{true}}));
  f.feed(":me MODE me +i");
  EXPECT_EQ(f.events(), Events{});
  f.feed(":me MODE ME :+O");  // already an operator
  EXPECT_EQ(f.events(), Events{});
  f.feed(":me MODE me -o");
  EXPECT_EQ(f.events(), (Events{ev::Oper{false}}));
  f.feed(":me MODE me +o-o");
  EXPECT_EQ(f.events(), (Events{ev::Oper{true}, ev::Oper{false}}));
  EXPECT_FALSE(f.state().oper);

  // Another user's modes, a missing change and a missing target all leave the flag alone.
  run_cases({
      {":srv.example MODE bob +o", {}},
      {":me MODE me", {}},
      {"MODE", {}},
  });
}

TEST(IncomingMode, ChannelModeSendsTheChangeAsWritten) {
  // The change text is rebuilt from the parsed parameters with single spaces, so "+o-v  alice
  // :bob" becomes "+o-v alice bob". Arguments are then used up in order: +o takes alice and -v
  // takes bob. Targets starting with &, + and ! are channels too, so "+c" is not mistaken for a
  // mode change. A missing or empty change is dropped.
  run_cases({
      // The channel-mode step follows the change.
      {":op!u@h MODE #c +o-v  alice :bob",
       {ev::ChannelMode{"#c", "op", "+o-v alice bob"}, ev::MemberMode{"#c", "alice", U'o', true},
        ev::MemberMode{"#c", "bob", U'v', false}}},
      {":irc.example.net MODE &c +t", {ev::ChannelMode{"&c", "irc.example.net", "+t"}}},
      {":op!u@h MODE +c +n", {ev::ChannelMode{"+c", "op", "+n"}}},
      {":op!u@h MODE !c -n", {ev::ChannelMode{"!c", "op", "-n"}}},
      {":op!u@h MODE #c", {}},
      {":op!u@h MODE #c :", {}},
  });
}

// --- QUIT --------------------------------------------------------------------------------

TEST(IncomingQuit, RemovesTheUserEverywhereAndListsPendingChannels) {
  // The prefix "BOB" has to match "bob" and "Bob" in the indexes and "bob" among the pending
  // names. Only #p, whose names are still arriving, is listed, under its stored spelling "#P".
  kivo_testing::LineFixture f;
  joined_with(f, "#a", {"bob", "carol"});
  joined_with(f, "#b", {"Bob"});
  f.state().joined_channels["#p"] = "#P";
  kivo_testing::seed_names(f.state().pending_names, "#p", {member_named("bob")});
  f.feed(":BOB!u@h QUIT :gone fishing");
  EXPECT_EQ(f.events(), (Events{ev::MemberQuit{"BOB", "gone fishing", {"#P"}}}));
  EXPECT_EQ(f.state().member_index.at("#a").size(), 1u);
  // The last member leaving empties the index but does not remove it, so the channel still counts
  // as having a complete names list.
  EXPECT_TRUE(f.state().member_index.at("#b").empty());

  run_cases({
      {":bob!u@h QUIT", {ev::MemberQuit{"bob", "", {}}}},
      {":irc.example.net QUIT :x", {}},
  });
}

// --- JOIN --------------------------------------------------------------------------------

TEST(IncomingJoin, OwnJoinWritesWhoAtOnceThenQueuesItBeforeModeRequests) {
  kivo_testing::LineFixture f;
  irc::LineValues values;
  values.now = irc::Clock::time_point{} + std::chrono::seconds(100);
  // The request slot is free exactly at `now`, so the first WHO can be written at once. That moves
  // the slot one second on.
  f.state().next_request_at = values.now;

  f.feed(":me!u@h JOIN #A", values);
  EXPECT_EQ(f.events(), (Events{ev::Joined{"#A"}}));
  EXPECT_EQ(f.writes(), (Lines{"WHO #A"}));
  EXPECT_EQ(f.state().next_request_at, values.now + std::chrono::seconds(1));

  // The clock has not moved since the first JOIN, so the slot is taken and this WHO has to wait in
  // the queue. The upper-case prefix is still the session's own nickname.
  f.feed(":ME!u@h JOIN #B", values);
  EXPECT_EQ(f.events(), (Events{ev::Joined{"#B"}}));
  EXPECT_EQ(f.writes(), Lines{});

  // Copies the waiting requests out as kind and argument pairs, in the order they are to be sent.
  auto queue = [&] {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : f.state().requests.entries()) got.emplace_back(std::string(r.kind), r.argument);
    return got;
  };
  using Queue = std::vector<std::pair<std::string, std::string>>;
  // WHO #B goes ahead of MODE #A although #A was joined first: a waiting WHO is placed before
  // every waiting MODE, and each kind keeps its own join order.
  EXPECT_EQ(queue(), (Queue{{"WHO", "#B"}, {"MODE", "#A"}, {"MODE", "#B"}}));

  // Pacing free again, but a WHO is still ahead of the MODE requests: a third JOIN queues too.
  values.now += std::chrono::seconds(5);
  // Five seconds later the slot is free, yet WHO #c goes behind WHO #B instead of overtaking it.
  f.feed(":me!u@h JOIN #c", values);
  EXPECT_EQ(f.writes(), Lines{});
  EXPECT_EQ(queue(), (Queue{{"WHO", "#B"}, {"WHO", "#c"}, {"MODE", "#A"}, {"MODE", "#B"}, {"MODE", "#c"}}));

  EXPECT_EQ(f.state().joined_channels, (std::map<std::string, std::string>{{"#a", "#A"}, {"#b", "#B"}, {"#c", "#c"}}));

  // A repeated JOIN replaces the stored name.
  f.feed(":me!u@h JOIN #a", values);
  // Both spellings fold to the key "#a", so the map keeps one entry and the later spelling wins.
  EXPECT_EQ(f.state().joined_channels.at("#a"), "#a");
}

TEST(IncomingJoin, OwnJoinThatCannotBeFollowedIsDropped) {
  // A channel name goes into the WHO and MODE lines the session writes: one with a space (which
  // no server sends) is not followed, nor is an empty one.
  run_cases({
      {":me!u@h JOIN :#a b", {}},
      {":me!u@h JOIN :", {}},
  });

  // Beyond 100000 joined channels a new one is not followed; a known one still is.
  kivo_testing::LineFixture f;
  // The map is filled directly with "#0" to "#99999", which brings it exactly to the limit. "#7"
  // is already among them, so joining it again needs no new entry and is followed as usual, WHO
  // included.
  for (int i = 0; i < 100000; ++i) f.state().joined_channels.emplace("#" + std::to_string(i), "#" + std::to_string(i));
  f.feed(":me!u@h JOIN #new");
  EXPECT_EQ(f.events(), Events{});
  // A refused join must not leave a WHO or MODE behind for a channel the session does not track.
  EXPECT_TRUE(f.state().requests.empty());
  f.feed(":me!u@h JOIN #7");
  EXPECT_EQ(f.events(), (Events{ev::Joined{"#7"}}));
  EXPECT_EQ(f.writes(), (Lines{"WHO #7"}));
}

TEST(IncomingJoin, OtherUserJoins) {
  // These are filled by position, so reordering the fields of `Member` would change what the rows
  // below expect. ChanServ is expected as a bot even though its line has no tag.
  irc::Member bob{"bob", "", "u", "h", false, false, ""};
  irc::Member bob_account = bob;
  bob_account.account = "bobacct";
  irc::Member bot = bob;
  bot.bot = true;
  irc::Member service{"ChanServ", "", "services", "host", false, true, ""};

  // Without extended-join the extra parameters are ignored, so "bobacct" does not become an
  // account. A server prefix or a missing channel drops the line.
  run_cases({
      {":bob!u@h JOIN #c", {ev::MemberJoined{"#c", bob}}},
      {":bob!u@h JOIN #c bobacct :Real Name", {ev::MemberJoined{"#c", bob}}},  // no extended-join
      {":ChanServ!services@host JOIN #c", {ev::MemberJoined{"#c", service}}},
      {":irc.example.net JOIN #c", {}},
      {":bob!u@h JOIN", {}},
  });

  // With extended-join the second parameter is the account. "*" means not logged in and gives an
  // empty account, and a JOIN without the extra parameters is still accepted.
  run_cases(
      {
          {":bob!u@h JOIN #c bobacct :Real Name", {ev::MemberJoined{"#c", bob_account}}},
          {":bob!u@h JOIN #c * :Real Name", {ev::MemberJoined{"#c", bob}}},
          {":bob!u@h JOIN #c", {ev::MemberJoined{"#c", bob}}},
      },
      [](kivo_testing::LineFixture& f) { f.state().extended_join = true; });

  // The bot tag marks a bot whatever its nickname.
  {
    // The flag is set by hand because `direct` skips the stage that would compute it.
    kivo_testing::LineFixture f;
    irc::LineValues tagged;
    tagged.has_bot_tag = true;
    EXPECT_EQ(direct(f, "@bot :bob!u@h JOIN #c", tagged), (Events{ev::MemberJoined{"#c", bot}}));
  }

  // A server with a bot mode marks bots itself.
  irc::Member plain_service = service;
  // Once a bot mode is announced, the same ChanServ line no longer yields a bot.
  plain_service.bot = false;
  run_cases({{":ChanServ!services@host JOIN #c", {ev::MemberJoined{"#c", plain_service}}}},
            [](kivo_testing::LineFixture& f) { f.state().channel_modes.bot_mode.announced = true; });
}

TEST(IncomingJoin, MemberIndexStopsGrowingAtItsLimit) {
  kivo_testing::LineFixture f;
  joined_with(f, "#big", {});
  auto& index = f.state().member_index.at("#big");
  // 99999 entries leave room for one more: bob brings the index to 100000, and carol finds it
  // full.
  for (int i = 0; i < 99999; ++i) index.emplace("n" + std::to_string(i), "n" + std::to_string(i));

  f.feed(":bob!u@h JOIN #big");
  EXPECT_EQ(index.size(), 100000u);
  EXPECT_EQ(index.at("bob"), "bob");

  f.feed(":carol!u@h JOIN #big");
  // Only the index is bounded. The join is still reported, so whoever reads the events learns of
  // carol even though the session does not remember her.
  EXPECT_EQ(f.events(), (Events{ev::MemberJoined{"#big", {"carol", "", "u", "h", false, false, ""}}}));
  EXPECT_EQ(index.size(), 100000u);
  EXPECT_FALSE(index.contains("carol"));

  // No index yet (the names reply has not ended): none is made.
  f.feed(":bob!u@h JOIN #new");
  // Creating an index here would make a channel with one known member look like a finished names
  // list.
  EXPECT_FALSE(f.state().member_index.contains("#new"));
}

// --- PART, KICK and forgetting a channel -------------------------------------------------

// A joined channel with everything the session keeps about it, beside another one.
void with_two_channels(kivo_testing::LineFixture& f) {
  // Puts an entry for both channels in each container that `expect_only_stay_left` checks. "#stay"
  // is there to show that forgetting one channel leaves its neighbour's entries alone.
  auto& s = f.state();
  for (const std::string name : {"#Gone", "#stay"}) {
    joined_with(f, name, {"me", "bob"});
    const auto folded = s.casemapping.fold(name);
    kivo_testing::seed_names(s.pending_names, folded, {member_named("x")});
    s.quiet_who.insert(folded);
    s.channel_settings[folded][U'n'] = "";
    // These lists are keyed by channel and mode letter together, so forgetting a channel has to
    // remove both its entries; erasing a single key would leave the other behind.
    s.pending_lists[{folded, U'b'}] = {};
    s.pending_lists[{folded, U'e'}] = {};
    s.requests.append(irc::PacedRequests::Kind::who, name, folded);
    // The argument "#GONE" is spelled differently from the WHO's "#Gone", but both carry the
    // folded key "#gone". Removal therefore has to go by the key; comparing arguments would miss
    // one of them.
    s.requests.append(irc::PacedRequests::Kind::mode, folded == "#gone" ? "#GONE" : name, folded);
  }
}

// What remains is one entry per container, except for two lists (b and e) and two requests (WHO
// and MODE). The loops check that these belong to #stay, since the counts alone would also match
// one left over from each channel.
void expect_only_stay_left(kivo_testing::LineFixture& f) {
  auto& s = f.state();
  EXPECT_EQ(s.joined_channels.size(), 1u);
  EXPECT_TRUE(s.joined_channels.contains("#stay"));
  EXPECT_EQ(s.member_index.size(), 1u);
  EXPECT_EQ(s.pending_names.size(), 1u);
  EXPECT_EQ(s.quiet_who, (irc::QuietChannels{"#stay"}));
  EXPECT_EQ(s.channel_settings.size(), 1u);
  EXPECT_EQ(s.pending_lists.size(), 2u);
  for (const auto& entry : s.pending_lists) EXPECT_EQ(entry.first.first, "#stay");
  ASSERT_EQ(s.requests.size(), 2u);
  for (const auto& r : s.requests.entries()) EXPECT_EQ(r.argument, "#stay");
}

TEST(IncomingPart, OwnPartForgetsTheChannel) {
  kivo_testing::LineFixture f;
  with_two_channels(f);
  // Nickname and channel both differ in case from what is stored ("me", "#Gone"). The event
  // repeats the channel as the line spells it.
  f.feed(":ME!u@h PART #gone :bye");
  EXPECT_EQ(f.events(), (Events{ev::Left{"#gone"}}));
  expect_only_stay_left(f);
}

TEST(IncomingPart, OtherUserLeaves) {
  kivo_testing::LineFixture f;
  joined_with(f, "#c", {"bob", "carol"});
  // Folding finds "bob" in "#c", while the event keeps "Bob" and "#C" as received.
  f.feed(":Bob!u@h PART #C :see you");
  EXPECT_EQ(f.events(), (Events{ev::MemberLeft{"#C", "Bob", "see you"}}));
  EXPECT_EQ(f.state().member_index.at("#c").size(), 1u);

  // The event does not depend on the channel being known: nothing has been joined on these fresh
  // fixtures. A missing reason becomes an empty string.
  run_cases({
      {":bob!u@h PART #c", {ev::MemberLeft{"#c", "bob", ""}}},
      {":irc.example.net PART #c", {}},
      {":bob!u@h PART", {}},
  });
}

TEST(IncomingKick, OwnKickForgetsTheChannel) {
  kivo_testing::LineFixture f;
  with_two_channels(f);
  // It is the second parameter, not the prefix, that decides whose kick this is, and it is
  // compared folded: "Me" is the session's "me". A server may do the kicking, and its name is then
  // reported as the kicker.
  f.feed(":irc.example.net KICK #GONE Me");
  EXPECT_EQ(f.events(), (Events{ev::Kicked{"#GONE", "irc.example.net", ""}}));
  expect_only_stay_left(f);
}

TEST(IncomingKick, OtherUserIsKicked) {
  kivo_testing::LineFixture f;
  joined_with(f, "#c", {"bob", "carol"});
  f.feed(":op!u@h KICK #c BOB :flooding");
  EXPECT_EQ(f.events(), (Events{ev::MemberKicked{"#c", "BOB", "op", "flooding"}}));
  EXPECT_EQ(f.state().member_index.at("#c").size(), 1u);

  // Unlike PART, a KICK needs no user prefix, because the person leaving is named in the
  // parameters.
  run_cases({
      {"KICK #c bob", {ev::MemberKicked{"#c", "bob", "", ""}}},  // no prefix: no one named
      {":op!u@h KICK #c me :out", {ev::Kicked{"#c", "op", "out"}}},
      {":op!u@h KICK #c", {}},
  });
}

// --- TOPIC -------------------------------------------------------------------------------

TEST(IncomingTopic, NeedsItsSecondParameter) {
  // An empty topic is a real change that clears it, so it must stay distinct from a missing
  // parameter, which is dropped.
  run_cases({
      {":op!u@h TOPIC #c :new topic", {ev::Topic{"#c", "new topic"}}},
      {":op!u@h TOPIC #c :", {ev::Topic{"#c", ""}}},
      {":op!u@h TOPIC #c", {}},
  });
}

// --- PRIVMSG and NOTICE ------------------------------------------------------------------

ev::Message msg(std::string sender, std::string target, std::string text) {
  // No time, no message id and not replayed: what a live line without tags produces.
  return ev::Message{std::move(sender), std::move(target), std::move(text), std::nullopt, std::nullopt, false};
}

TEST(IncomingMessages, Privmsg) {
  // Targets keep a status prefix such as "@#c". The session's own echoed messages are shown, but
  // its own CTCP query is not; ACTION is the exception and passes through with its \x01 bytes,
  // even unclosed. A server as sender gives an empty name. The literals are split before ACTION
  // because a hex escape takes every hex digit that follows, so "\x01AC" would be read as a single
  // escape.
  run_cases({
      {":bob!u@h PRIVMSG #c :hello there", {msg("bob", "#c", "hello there")}},
      {":bob!u@h PRIVMSG @#c :ops only", {msg("bob", "@#c", "ops only")}},
      {":bob!u@h PRIVMSG me :private", {msg("bob", "me", "private")}},
      {":ME!u@h PRIVMSG bob :echoed", {msg("ME", "bob", "echoed")}},
      {":me!u@h PRIVMSG bob :\x01VERSION\x01", {}},
      {":me!u@h PRIVMSG #c :\x01" "ACTION waves\x01", {msg("me", "#c", "\x01" "ACTION waves\x01")}},
      {":bob!u@h PRIVMSG #c :\x01" "ACTION waves", {msg("bob", "#c", "\x01" "ACTION waves")}},
      {":bob!u@h PRIVMSG #c :\x01not-ctcp\x01", {msg("bob", "#c", "\x01not-ctcp\x01")}},
      {":irc.example.net PRIVMSG me :\x01VERSION\x01", {msg("", "me", "\x01VERSION\x01")}},
      {":bob!u@h PRIVMSG #c", {}},
  });
}

TEST(IncomingMessages, Notice) {
  // Unlike PRIVMSG, a status prefix is removed here: "@#c" becomes "#c". Notices from a server,
  // from "*" or without a prefix go to the target "*". Only a notice from another user to the
  // session's own nickname becomes a `Notice` event; the echo of one's own stays a `Message`.
  run_cases({
      {":bob!u@h NOTICE #c :hi", {msg("bob", "#c", "hi")}},
      {":bob!u@h NOTICE @#c :ops", {msg("bob", "#c", "ops")}},
      {":irc.example.net NOTICE me :server says", {msg("irc.example.net", "*", "server says")}},
      {":irc.example.net NOTICE * :*** Looking up your hostname", {msg("irc.example.net", "*", "*** Looking up your hostname")}},
      {":* NOTICE me :star", {msg("*", "*", "star")}},
      {"NOTICE me :no prefix", {msg("*", "*", "no prefix")}},
      {":Me!u@h NOTICE bob :echo", {msg("Me", "bob", "echo")}},
      {":me!u@h NOTICE bob :\x01PING 1\x01", {}},
      {":bob!u@h NOTICE me :psst", {ev::Notice{"bob", "psst", std::nullopt, std::nullopt, false}}},
      {":bob!u@h NOTICE me", {}},
  });
}

TEST(IncomingMessages, CtcpFromOthersIsNoOrdinaryMessage) {
  // Queries and replies are the CTCP handlers' to show; nothing here names bob as a sender.
  for (const std::string line : {":bob!u@h PRIVMSG me :\x01VERSION\x01", ":bob!u@h NOTICE me :\x01VERSION kivo\x01",
                                 ":bob!u@h PRIVMSG #c :\x01PING 5"}) {
    kivo_testing::LineFixture f;
    f.feed(line);
    // The handlers may report a CTCP in a message of their own, so the number of events is left
    // open. What is checked is that any message comes from "*" and that no `Notice` appears.
    for (const auto& e : f.events()) {
      if (const auto* m = e.get_if<ev::Message>()) {
        EXPECT_EQ(m->sender, "*") << line;
      }
      EXPECT_FALSE(e.holds<ev::Notice>()) << line;
    }
  }
}

TEST(IncomingMessages, CarryTimeMessageIdAndReplay) {
  kivo_testing::LineFixture f;
  irc::LineValues values;
  values.line_time = 1700000000123;
  values.line_msgid = "abc";
  values.replayed = true;
  // The values come from the per-line stage; the handler copies them.
  auto run = [&](std::string_view text) {
    auto got = direct(f, text, values);
    // Anything but exactly one event gives a default event, which fails the comparison below
    // instead of reading past the end of an empty list.
    return got.size() == 1 ? got[0] : irc::Event{};
  };
  EXPECT_EQ(run(":bob!u@h PRIVMSG #c :x"),
            (irc::Event{ev::Message{"bob", "#c", "x", 1700000000123, std::string("abc"), true}}));
  EXPECT_EQ(run(":bob!u@h NOTICE me :x"), (irc::Event{ev::Notice{"bob", "x", 1700000000123, std::string("abc"), true}}));
}

// --- presence ----------------------------------------------------------------------------

TEST(IncomingPresence, AwayAccountChghost) {
  // Sets `away` and nothing else, so a handler that also touched the account or host would not
  // compare equal.
  auto away = [](bool v) {
    auto u = update("bob");
    u.away = v;
    return irc::Event{ev::MemberUpdates{{u}}};
  };
  // An empty account is still a set value: "ACCOUNT *" has to report a logout, which differs from
  // an update that says nothing about the account.
  auto account = [](std::string v) {
    auto u = update("bob");
    u.account = std::move(v);
    return irc::Event{ev::MemberUpdates{{u}}};
  };
  auto host = update("bob");
  host.user = "newuser";
  host.host = "new.host";

  // AWAY with no text or an empty one means the user is back. CHGHOST needs both a user and a
  // host, neither containing a space; otherwise the whole line is dropped and not half applied.
  run_cases({
      {":bob!u@h AWAY :lunch", {away(true)}},
      {":bob!u@h AWAY", {away(false)}},
      {":bob!u@h AWAY :", {away(false)}},
      {":irc.example.net AWAY :x", {}},
      {":bob!u@h ACCOUNT bobacct", {account("bobacct")}},
      {":bob!u@h ACCOUNT *", {account("")}},
      {":bob!u@h ACCOUNT", {}},
      {":bob!u@h CHGHOST newuser new.host", {ev::MemberUpdates{{host}}}},
      {":bob!u@h CHGHOST :new user", {}},
      {":bob!u@h CHGHOST newuser :new host", {}},
      {":bob!u@h CHGHOST :new user", {}},
      {":bob!u@h CHGHOST newuser", {}},
      {":irc.example.net CHGHOST a b", {}},
  });
}

// --- PING, ERROR and the rest ------------------------------------------------------------

TEST(IncomingOther, PingErrorAndDroppedCommands) {
  // A PING without a parameter is still answered, with an empty token.
  run_cases({
      {"PING :irc.example.net", {}, {"PONG :irc.example.net"}},
      {"PING", {}, {"PONG :"}},
  });

  kivo_testing::LineFixture f;
  // The answer would be "PONG :" plus 600 characters, 606 bytes, more than the 512 an IRC line may
  // hold. The session ends with nothing written instead of sending a shortened token.
  f.feed("PING :" + std::string(600, 'x'));
  ASSERT_TRUE(f.output().ended());
  EXPECT_EQ(f.writes(), Lines{});

  // The same fixture takes another line after ending, and the reason read here is that of the new
  // line.
  f.feed("ERROR :Closing link: (me@h) [Quit]");
  ASSERT_TRUE(f.output().ended());
  EXPECT_EQ(f.output().ending()->display(), "The server closed the connection: Closing link: (me@h) [Quit]");

  // These lines produce no event and no write, and none of them ends the session, not even a KILL
  // naming its own user.
  run_cases({
      {":bob!u@h INVITE me #c", {}},
      {":irc.example.net PONG irc.example.net :tok", {}},
      {":bob!u@h WALLOPS :hi", {}},
      {":irc.example.net CAP * NEW :sasl", {}},
      {"BATCH +ref chathistory #c", {}},
      {":srv KILL me :bye", {}},
  });
  // Every known command is consumed here.
  for (const std::string line : {":bob!u@h INVITE me #c", "NAMES #c", ":x!y@z METADATA * k v", "AUTHENTICATE +"}) {
    auto parsed = irc::Message::parse(line);
    irc::LineValues values;
    irc::LineOutput out;
    // True means the command was recognised, not that it had any effect, so a line that changes
    // nothing still counts as handled.
    EXPECT_TRUE(irc::handle_command(f.state(), *parsed, values, out)) << line;
  }
}

}  // namespace
