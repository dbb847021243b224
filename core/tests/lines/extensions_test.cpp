/*
 * Feeds raw server lines for IRC extensions through the line handler and compares the events that
 * come out: typing notices, redactions, read markers, name changes and FAIL lines. Each test works
 * on one connection state, whose typing table remembers the last state and time per sender and
 * conversation and so decides whether a repeated notice gives an event. Tests move a fake clock by
 * hand to reach the time limits exactly, without waiting.
 */
#include "ignore/ignore_list.hpp"

#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace irc = kivo_core::irc;
namespace events = kivo_core::irc::events;
using Events = std::vector<irc::Event>;

namespace {

// Tests set now before feeding a line; start stays fixed, so times can be written as offsets from
// it.
struct Extensions : ::testing::Test {
  kivo_testing::LineFixture f;
  irc::Clock::time_point start = irc::Clock::now();
  irc::Clock::time_point now = start;

  // Returns the events of this line alone: a line that gives nothing yields an empty list even
  // after earlier lines gave some.
  Events feed(std::string_view line) {
    irc::LineValues v;
    v.now = now;
    v.now_ms = 1'700'000'000'000;
    f.feed(line, v);
    return f.events();
  }
};

irc::Event typing(std::string sender, std::string target, irc::Typing state) {
  return events::Typing{std::move(sender), std::move(target), state};
}

// The same state from the same sender in the same conversation is dropped for less than 2 s: at
// 1999 ms nothing comes, at 2000 ms it does. A changed state passes at once, as paused does after
// active. Nicks and targets are compared without letter case, but the event keeps the spelling
// received.
TEST_F(Extensions, TypingRepeatsAfterTwoSeconds) {
  const std::string active = "@+typing=active :bob!u@h TAGMSG ME";
  EXPECT_EQ(feed(active), Events{typing("bob", "ME", irc::Typing::active)});
  now = start + std::chrono::milliseconds(1999);
  EXPECT_EQ(feed(active), Events{});
  now = start + std::chrono::seconds(2);
  EXPECT_EQ(feed(active), Events{typing("bob", "ME", irc::Typing::active)});
  EXPECT_EQ(feed("@+typing=paused :bob!u@h TAGMSG me"), Events{typing("bob", "me", irc::Typing::paused)});
  EXPECT_EQ(feed("@+typing=active :BOB!u@h TAGMSG me"), Events{typing("BOB", "me", irc::Typing::active)});
  // Another conversation is another key.
  EXPECT_EQ(feed("@+typing=active :bob!u@h TAGMSG #c"), Events{typing("bob", "#c", irc::Typing::active)});
  // bob and BOB, ME and me share one key; the second entry is the one for #c.
  EXPECT_EQ(f.state().typing_received.size(), 2u);
}

// The state word is case-sensitive, the tag needs its plus sign, and a target is required. Lines
// from the own nick, from a server or without a sender are passed over, as are lines belonging to
// a batch.
TEST_F(Extensions, TypingLinesThatGiveNothing) {
  const std::vector<std::string> lines = {
      "@+typing=Active :bob!u@h TAGMSG me",
      "@+typing :bob!u@h TAGMSG me",
      "@+typing= :bob!u@h TAGMSG me",
      "@+typing=active;batch=b1 :bob!u@h TAGMSG me",
      "@typing=active :bob!u@h TAGMSG me",
      "@+typing=active :bob!u@h TAGMSG",
      "@+typing=active :me!u@h TAGMSG #c",
      "@+typing=active :ME!u@h TAGMSG #c",
      "@+typing=active :irc.example.net TAGMSG #c",
      "@+typing=active TAGMSG #c",
      ":bob!u@h TAGMSG me",
      "@+typing=nonsense;+typing=active :bob!u@h TAGMSG me",  // the first tag decides
  };
  for (const auto& l : lines) EXPECT_EQ(feed(l), Events{}) << l;
  // Rejected lines must leave no entry either, or they could hold back a valid notice that
  // follows.
  EXPECT_TRUE(f.state().typing_received.empty());
  // A batch tag without a value does not count.
  EXPECT_EQ(feed("@batch;+typing=done :bob!u@h tagmsg me"), Events{typing("bob", "me", irc::Typing::done)});
}

TEST_F(Extensions, TypingFromIgnoredSenders) {
  f.state().ignores = std::make_shared<kivo_core::IgnoreList>();
  // An entry with a channel applies in that channel alone; one with an empty channel applies
  // everywhere, private messages included. The channel is compared without letter case and without
  // a status prefix, so @#CHAN matches #chan.
  f.state().ignores->set({{"bob", "#chan"}, {"eve", ""}});
  EXPECT_EQ(feed("@+typing=active :bob!u@h TAGMSG #chan"), Events{});
  EXPECT_EQ(feed("@+typing=active :bob!u@h TAGMSG @#CHAN"), Events{});
  EXPECT_EQ(feed("@+typing=active :eve!u@h TAGMSG #other"), Events{});
  EXPECT_EQ(feed("@+typing=active :eve!u@h TAGMSG me"), Events{});
  EXPECT_EQ(feed("@+typing=active :bob!u@h TAGMSG #other"), Events{typing("bob", "#other", irc::Typing::active)});
  EXPECT_EQ(feed("@+typing=active :bob!u@h TAGMSG me"), Events{typing("bob", "me", irc::Typing::active)});
}

// The table is kept from growing without limit: a new key arriving at 1000 entries first removes
// those at least 30 s old, and if none is that old, clears the table.
TEST_F(Extensions, TypingTableIsPruned) {
  auto& received = f.state().typing_received;
  // 1000 entries, all younger than 30 s: the next new one empties the table first.
  for (int i = 0; i < 1000; ++i) received[{"n" + std::to_string(i), "me"}] = {irc::Typing::active, start};
  now = start + std::chrono::seconds(29);
  EXPECT_EQ(feed("@+typing=active :bob!u@h TAGMSG me").size(), 1u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received.begin()->first, (std::pair<std::string, std::string>{"bob", "me"}));

  // With old entries among them, only those go.
  received.clear();
  // At 30 s the first ten entries are exactly 30 s old and go, and the other 990 are 25 s old and
  // stay. With the new one that makes 991.
  for (int i = 0; i < 1000; ++i)
    received[{"n" + std::to_string(i), "me"}] = {irc::Typing::active, i < 10 ? start : start + std::chrono::seconds(5)};
  now = start + std::chrono::seconds(30);
  EXPECT_EQ(feed("@+typing=active :bob!u@h TAGMSG me").size(), 1u);
  EXPECT_EQ(received.size(), 991u);
  EXPECT_EQ(received.count({"n0", "me"}), 0u);
  EXPECT_EQ(received.count({"n10", "me"}), 1u);
}

// A redaction by a server has an empty sender, and one without a message id gives nothing. For a
// read marker, * means that none is set and becomes nullopt, which differs from a malformed line
// giving no event. Digits beyond milliseconds are cut: .123456 becomes 123.
TEST_F(Extensions, RedactAndReadMarkers) {
  struct Case {
    std::string line;
    Events events;
  };
  const std::vector<Case> cases = {
      {":bob!u@h REDACT #c msg1 :spam", {events::Redacted{"bob", "#c", "msg1"}}},
      {":irc.example.net REDACT #c msg1", {events::Redacted{"", "#c", "msg1"}}},
      {":bob!u@h redact #c", {}},
      {":bob!u@h REDACT #c :", {}},
      {"MARKREAD #c *", {events::ReadMarker{"#c", std::nullopt}}},
      {"MARKREAD #c timestamp=2023-11-14T22:13:20.000Z", {events::ReadMarker{"#c", 1'700'000'000'000}}},
      {"markread #c timestamp=2023-11-14T22:13:20.123456Z", {events::ReadMarker{"#c", 1'700'000'000'123}}},
      {"MARKREAD #c * extra", {}},
      {"MARKREAD #c timestamp=nonsense", {}},
      {"MARKREAD #c timestamp=", {}},
      {"MARKREAD #c msgid=abc", {}},
      {"MARKREAD #c", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(feed(c.line), c.events) << c.line;
}

// A SETNAME is reported for the own nick in any letter case, not for others. FAIL lines show their
// last parameter, so the extra * in the BOUNCER line does no harm, and they are shown for SETNAME,
// BATCH and BOUNCER but not for the other commands tried here.
TEST_F(Extensions, SetnameAndFailLines) {
  struct Case {
    std::string line;
    Events events;
  };
  const std::vector<Case> cases = {
      {":ME!u@h SETNAME :New Name", {irc::system_line("*", "Your real name is now New Name")}},
      {":bob!u@h SETNAME :Other", {}},
      {":me!u@h SETNAME", {}},
      {"FAIL SETNAME INVALID_REALNAME :Real name is too long", {irc::system_line("*", "Real name is too long")}},
      {"fail batch TIMEOUT :Batch timed out", {irc::system_line("*", "Batch timed out")}},
      {"FAIL BOUNCER INTERNAL_ERROR * :Oops", {irc::system_line("*", "Oops")}},
      {"FAIL CHATHISTORY INVALID_TARGET x :No such target", {}},
      {"FAIL JOIN SOMETHING :Other command", {}},
      {"FAIL", {}},
      {":bob!u@h SOMETHINGELSE a b", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(feed(c.line), c.events) << c.line;
}

}  // namespace
