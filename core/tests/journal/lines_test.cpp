/*
 * Checks which history lines an event leaves behind, and in which channels. Each table row pairs a
 * connection state with one event and the exact lines expected, and a single test feeds every row
 * to lines(). The state is the one from before the event, so a rename or quit can still find the
 * old nickname in the member lists. Events about one channel name it themselves, quits and renames
 * have to be looked up in the state, and connection events go to the target "*".
 */
#include "journal/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_core::journal {
namespace {

namespace ev = irc::events;
using irc::Member;
using Lines = std::vector<HistoryLine>;

// Only the nickname, user and host vary here; the modes and account stay empty and both flags are
// false.
Member m(std::string nickname, std::string user = "", std::string host = "") {
  return Member{std::move(nickname), "", std::move(user), std::move(host), false, false, ""};
}

ConnectionState state(Casemapping cm, std::vector<ChannelState> channels) {
  ConnectionState s = ConnectionState::initial("me", cm);
  // The names must be copied before the next statement moves the channels away; afterwards the
  // loop would find nothing to read.
  for (const auto& c : channels) s.joined.push_back(c.name);
  s.channels = std::move(channels);
  return s;
}

ChannelState ch(std::string name, std::vector<Member> members = {}) {
  return ChannelState{std::move(name), "", std::move(members), {}};
}

// The name is printed when a row fails, so it states the rule that the row stands for.
struct Case {
  const char* name;
  ConnectionState before;
  irc::Event event;
  Lines lines;
};

std::vector<Case> cases() {
  // This state has no channels, yet joins, parts and kicks still give a line, because the channel
  // comes from the event. An own rename gives none, as its lines come from the state's channels.
  const auto empty = ConnectionState::initial("me", Casemapping::rfc1459);
  // "Bob" and "bob" differ in case, so a quit of "BOB" reaches #a and #c only if nicknames are
  // folded, and the line keeps the event's spelling. Channels named by the event are added to
  // those found by member: renaming "bob" with #b listed gives #a and #c by member and #b by name.
  // None of these channels lists "me", yet the own rename writes to all three.
  const auto three = state(Casemapping::rfc1459, {ch("#a", {m("Bob")}), ch("#b"), ch("#c", {m("bob"), m("x")})});
  // Channel lines follow state order without repeats: the list #B, #A, #unknown, #b gives #a and
  // then #b, spelled as in the state. Under the ascii mapping "#X{" does not match "#x[", so that
  // row expects no line. In Reconnecting the attempt comes before the delay: 2 and 5 read "in 5 s,
  // attempt 2". A disconnection reason goes in brackets unless it is empty or already the plain
  // text "Disconnected."
  return {
      {"a join with user and host", empty, ev::MemberJoined{"#a", m("bob", "u", "h")},
       {{"#a", "\u2192 bob (u@h) has joined #a"}}},
      {"a join without a host has no address", empty, ev::MemberJoined{"#a", m("bob", "u", "")},
       {{"#a", "\u2192 bob has joined #a"}}},
      {"a join without a user has no address", empty, ev::MemberJoined{"#A", m("bob", "", "h")},
       {{"#A", "\u2192 bob has joined #A"}}},
      {"a part without a reason", empty, ev::MemberLeft{"#a", "bob", ""}, {{"#a", "\u2190 bob has left #a"}}},
      {"a part with a reason", empty, ev::MemberLeft{"#a", "bob", "bye."},
       {{"#a", "\u2190 bob has left #a (bye.)"}}},
      {"a kick", empty, ev::MemberKicked{"#a", "bob", "op", "spam"}, {{"#a", "\u2190 bob was kicked by op (spam)"}}},
      {"a kick without a reason", empty, ev::MemberKicked{"#a", "bob", "op", ""},
       {{"#a", "\u2190 bob was kicked by op"}}},
      {"the own kick from a channel the state does not hold", empty, ev::Kicked{"#gone", "op", "out"},
       {{"#gone", "\u2190 You were kicked from #gone by op (out)"}}},
      {"a mode change", empty, ev::ChannelMode{"#a", "op", "+o bob"}, {{"#a", "op sets mode +o bob"}}},
      {"a quit in every channel that lists the nickname, in state order", three,
       ev::MemberQuit{"BOB", "", {}},
       {{"#a", "\u2190 BOB has quit"}, {"#c", "\u2190 BOB has quit"}}},
      {"a quit with a reason", three, ev::MemberQuit{"x", "Ping timeout", {}},
       {{"#c", "\u2190 x has quit (Ping timeout)"}}},
      {"a quit of a nickname nobody lists gives no line", three, ev::MemberQuit{"nobody", "", {}}, {}},
      {"channels the session lists count, under the state's name, once each", three,
       ev::MemberQuit{"zed", "", {"#B", "#A", "#unknown", "#b"}},
       {{"#a", "\u2190 zed has quit"}, {"#b", "\u2190 zed has quit"}}},
      {"listed names fold with the state's mapping",
       state(Casemapping::ascii, {ch("#x[")}), ev::MemberQuit{"zed", "", {"#X{"}}, {}},
      {"a rename matches the old nickname", three, ev::MemberRenamed{"bob", "robert", {"#b"}},
       {{"#a", "bob is now known as robert"}, {"#b", "bob is now known as robert"},
        {"#c", "bob is now known as robert"}}},
      {"a rename of a nickname nobody lists gives no line", three, ev::MemberRenamed{"robert", "bob", {}}, {}},
      {"the own rename in every channel with the old nickname", three, ev::NicknameChanged{"me_"},
       {{"#a", "me is now known as me_"}, {"#b", "me is now known as me_"}, {"#c", "me is now known as me_"}}},
      {"the own rename without channels", empty, ev::NicknameChanged{"me_"}, {}},
      {"reconnecting without a reason", three, ev::Reconnecting{"", 2, 5},
       {{"*", "Connection lost; reconnecting in 5 s, attempt 2."}}},
      {"reconnecting with a reason", empty, ev::Reconnecting{"EOF", 10, 300},
       {{"*", "Connection lost (EOF); reconnecting in 300 s, attempt 10."}}},
      {"a requested disconnection", empty, ev::Disconnected{"Disconnected."}, {{"*", "Disconnected."}}},
      {"a disconnection without a reason", empty, ev::Disconnected{""}, {{"*", "Disconnected."}}},
      {"a disconnection with a reason keeps its period inside", empty,
       ev::Disconnected{"The server refused the certificate."},
       {{"*", "Disconnected (The server refused the certificate.)."}}},
      {"a lost connection gives no line", three, ev::ConnectionLost{"EOF"}, {}},
      {"connected gives no line", three, ev::Connected{}, {}},
      {"a message gives no line", three, ev::Message{"bob", "#a", "hi", std::nullopt, std::nullopt, false}, {}},
      {"the own join gives no line", three, ev::Joined{"#a"}, {}},
  };
}

TEST(HistoryLines, Table) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // The whole list is compared, so a missing, repeated or misplaced line fails the row as surely
    // as wrong wording does.
    EXPECT_EQ(lines(c.before, c.event), c.lines);
  }
}

}  // namespace
}  // namespace kivo_core::journal
