/*
 * Checks how CTCP messages are taken apart, answered and shown. The first tests call the pure
 * functions with fixed inputs: parsing the 0x01 framing, building an answer under the user's
 * switches, and turning a PING reply into a round-trip time. The later ones run whole queries and
 * replies through the connection state and compare the ordered output steps, where a "sys" step is
 * a line shown in a conversation and a "write" step is a line sent to the server. That state
 * carries the answer window (start and count) from one query to the next, so tests reset it or
 * move the clock on purpose.
 */
#include "irc/protocol/ctcp.hpp"

#include "step_text.hpp"
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ctcp = kivo_core::ctcp;
namespace irc = kivo_core::irc;
using kivo_core::GeneralSettings;
using Strings = std::vector<std::string>;

namespace {

// The opening 0x01 is required and the closing one is optional. The command keeps its spelling,
// and what follows the first space is the arguments. ACTION is refused in any letter case, so a
// caller has to handle it apart from the other commands.
TEST(CtcpParse, Framing) {
  struct Case {
    std::string text;
    std::optional<ctcp::Parsed> parsed;
  };
  // Some literals are split after \x01 because a hex escape takes every hex digit that follows:
  // "\x01ACTION" would read the A and the C as part of the escape, while "\x01VERSION" ends it at
  // the V.
  const std::vector<Case> cases = {
      {"\x01VERSION\x01", ctcp::Parsed{"VERSION", ""}},
      {"\x01VERSION", ctcp::Parsed{"VERSION", ""}},
      {"\x01PING 123 456\x01", ctcp::Parsed{"PING", "123 456"}},
      {"\x01version\x01", ctcp::Parsed{"version", ""}},
      {"\x01X-Y\x01", std::nullopt},   // a hyphen
      {"\x01\x01", std::nullopt},      // empty command
      {"\x01", std::nullopt},          // a lone 0x01
      {"\x01 PING\x01", std::nullopt}, // empty command before the space
      {"\x01""ACTION waves\x01", std::nullopt},
      {"\x01""aCtIoN waves", std::nullopt},
      {"VERSION", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ctcp::parse(c.text), c.parsed) << c.text;
}

// The four flags share one type, so a swapped pair still compiles: the order is ping, time,
// source, version. Settings not named here keep their defaults.
GeneralSettings switches(bool ping, bool time, bool source, bool version) {
  GeneralSettings s;
  s.replyPing = ping;
  s.replyTime = time;
  s.replySource = source;
  s.replyVersion = version;
  return s;
}

// An empty answer and no answer differ: PING without arguments answers with an empty string, while
// a switched-off or unknown command gives nullopt. Commands match in any letter case. CLIENTINFO
// has no switch of its own; it lists ACTION and itself in every case, and adds the others as their
// switches allow.
TEST(CtcpReply, AnswersUnderTheSwitches) {
  const auto all = switches(true, true, true, true);
  const auto none = switches(false, false, false, false);
  // 2021-03-04T05:06:07.089Z
  constexpr std::uint64_t t = 1614834367089;
  struct Case {
    std::string command, arguments;
    GeneralSettings settings;
    std::optional<std::string> answer;
  };
  const std::vector<Case> cases = {
      {"PING", "12345", all, "12345"},
      {"ping", "", all, ""},
      {"PING", "1", none, std::nullopt},
      {"TIME", "", all, "2021-03-04T05:06:07.089Z"},
      {"TIME", "", none, std::nullopt},
      {"VERSION", "", all, "v1"},
      {"Version", "x", all, "v1"},
      {"VERSION", "", switches(true, true, true, false), std::nullopt},
      {"SOURCE", "", none, std::nullopt},
      {"CLIENTINFO", "", all, "ACTION CLIENTINFO PING SOURCE TIME VERSION"},
      {"CLIENTINFO", "", none, "ACTION CLIENTINFO"},
      {"clientinfo", "", switches(true, false, false, false), "ACTION CLIENTINFO PING"},
      {"CLIENTINFO", "", switches(true, true, true, false), "ACTION CLIENTINFO PING SOURCE TIME"},
      {"FINGER", "", all, std::nullopt},
      {"", "", all, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ctcp::reply(c.command, c.arguments, "v1", t, c.settings), c.answer) << c.command << " " << c.arguments;

  // The SOURCE text is not pinned, only that there is some. The assertion stops the test before an
  // empty optional would be dereferenced.
  const auto source = ctcp::reply("SOURCE", "", "v1", t, all);
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->empty());
  // Time zero is a valid time, not a missing one, and the milliseconds are padded to three digits.
  EXPECT_EQ(ctcp::reply("TIME", "", "v1", 0, all), "1970-01-01T00:00:00.000Z");
}

// An argument counts as a sending time when it is plain digits with at most one leading plus, fits
// 64 bits, and lies from 0 up to but not including 86,400,000 ms before now. Then the age is shown
// in seconds with two decimals: 1234 ms gives 1.23. Anything else comes back unchanged, so free
// text from other clients is still shown.
TEST(CtcpReply, PingReplyAsRoundTrip) {
  constexpr std::uint64_t now = 1'700'000'000'000;
  struct Case {
    std::string arguments;
    std::string shown;
  };
  // At the upper edge the range is checked on the milliseconds before rounding: an age of
  // 86,399,999 ms is accepted although it prints as 86400.00.
  const std::vector<Case> cases = {
      {std::to_string(now - 1234), "1.23 seconds"},
      {"+" + std::to_string(now - 1234), "1.23 seconds"},
      {std::to_string(now), "0.00 seconds"},
      {std::to_string(now - 1235), "1.24 seconds"},  // a tie goes up
      {std::to_string(now - 86'399'999), "86400.00 seconds"},
      {std::to_string(now - 86'400'000), std::to_string(now - 86'400'000)},  // too old
      {std::to_string(now + 1), std::to_string(now + 1)},                    // in the future
      {"-1234", "-1234"},
      {"++1234", "++1234"},
      {"+", "+"},
      {"12a", "12a"},
      {" 12", " 12"},
      {"99999999999999999999", "99999999999999999999"},  // beyond 64 bits
      {"hello there", "hello there"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ctcp::ping_reply(c.arguments, now), c.shown) << c.arguments;
}

// The version cell is process-wide: this is the only test of this program that sets it.
TEST(CtcpVersion, SetOnceAndKivoBefore) {
  kivo_testing::LineFixture f;
  irc::LineOutput out;
  irc::LineValues v;
  v.sender_nick = "bob";
  v.now = irc::Clock::now();
  // The fallback below can be seen only while the version cell is empty, so this must run before
  // the first set_client_version in the process.
  ASSERT_TRUE(ctcp::client_version().empty());
  // With no version set, the answer uses the plain name "kivo".
  irc::ctcp_query(f.state(), "me", "VERSION", "", v, out);
  EXPECT_EQ(kivo_testing::step_texts(out), (Strings{"sys bob \u2190 bob: VERSION", "write NOTICE bob :\x01VERSION kivo\x01",
                                                    "sys bob \u2192 bob: VERSION kivo"}));

  // Racing first writers: exactly one wins, and every reader sees its text.
  std::vector<std::thread> writers;
  // Each thread captures i by value, since the loop goes on changing it while the threads run.
  for (int i = 0; i < 8; ++i) writers.emplace_back([i] { ctcp::set_client_version("kivo v" + std::to_string(i)); });
  for (auto& w : writers) w.join();
  // Read after all joins, so one write has surely happened. Which of the eight texts won is open,
  // hence the prefix check that follows.
  const std::string first(ctcp::client_version());
  EXPECT_EQ(first.rfind("kivo v", 0), 0u);
  // A later write is ignored without an error.
  ctcp::set_client_version("another");
  EXPECT_EQ(ctcp::client_version(), first);

  // Steps are appended to the output, so the earlier ones must go before index 1 can mean this
  // query's write.
  out.clear();
  v.now += std::chrono::seconds(10);
  irc::ctcp_query(f.state(), "me", "VERSION", "", v, out);
  EXPECT_EQ(kivo_testing::step_texts(out).at(1), "write NOTICE bob :\x01VERSION " + first + "\x01");
}

// Holds one connection state, the sender's values and an output that is reused between calls.
// State changes from one query stay in place for the next in the same test.
struct QueryFixture : ::testing::Test {
  kivo_testing::LineFixture f;
  irc::LineOutput out;
  irc::LineValues v;
  irc::Clock::time_point start = irc::Clock::now();

  void SetUp() override {
    // Starting the answer window at the same moment as v.now lets tests give times as offsets from
    // start.
    f.state().ctcp_window_start = start;
    v.sender_nick = "bob";
    v.now = start;
    // Wall-clock milliseconds, used for the TIME answer. The answer window is measured with v.now
    // instead, so tests can move one without the other.
    v.now_ms = 1614834367089;
  }
  Strings query(std::string_view target, std::string_view command, std::string_view arguments) {
    // Cleared first, so the returned steps belong to this call alone.
    out.clear();
    irc::ctcp_query(f.state(), target, command, arguments, v, out);
    return kivo_testing::step_texts(out);
  }
  Strings reply(std::string_view target, std::string_view command, std::string_view arguments) {
    out.clear();
    irc::ctcp_reply(f.state(), target, command, arguments, v, out);
    return kivo_testing::step_texts(out);
  }
};

// The shown command is upper-cased whatever was sent. A query to a channel is shown in that
// channel, one to the own nick in the sender's conversation; the NOTICE goes to the sender in both
// cases.
TEST_F(QueryFixture, QueriesAreShownAndAnswered) {
  struct Case {
    std::string target, command, arguments;
    Strings steps;
  };
  const std::vector<Case> cases = {
      {"me", "PING", "12345",
       {"sys bob \u2190 bob: PING 12345", "write NOTICE bob :\x01PING 12345\x01", "sys bob \u2192 bob: PING 12345"}},
      {"me", "PING", "", {"sys bob \u2190 bob: PING", "write NOTICE bob :\x01PING\x01", "sys bob \u2192 bob: PING"}},
      {"#chan", "time", "",
       {"sys #chan \u2190 bob: TIME", "write NOTICE bob :\x01TIME 2021-03-04T05:06:07.089Z\x01",
        "sys #chan \u2192 bob: TIME 2021-03-04T05:06:07.089Z"}},
      // A status-prefixed channel goes to the sender's conversation.
      {"@#chan", "FINGER", "x", {"sys bob \u2190 bob: FINGER x"}},
      {"&local", "FINGER", "", {"sys &local \u2190 bob: FINGER"}},
  };
  for (const auto& c : cases) {
    // The three answered cases would together fill a window, so each case starts with an empty
    // count.
    f.state().ctcp_window_count = 0;
    EXPECT_EQ(query(c.target, c.command, c.arguments), c.steps) << c.command;
  }
}

// A query that gets no answer is still shown to the user. CLIENTINFO drops VERSION at the same
// time, so it does not advertise what is switched off.
TEST_F(QueryFixture, SwitchedOffVersionIsShownOnly) {
  GeneralSettings s;
  s.replyVersion = false;
  f.state().settings.set(s);
  EXPECT_EQ(query("me", "version", ""), Strings{"sys bob \u2190 bob: VERSION"});
  EXPECT_EQ(query("me", "CLIENTINFO", ""),
            (Strings{"sys bob \u2190 bob: CLIENTINFO", "write NOTICE bob :\x01""CLIENTINFO ACTION CLIENTINFO PING SOURCE TIME\x01",
                     "sys bob \u2192 bob: CLIENTINFO ACTION CLIENTINFO PING SOURCE TIME"}));
  // Switched on again: read afresh for every query.
  f.state().settings.set(GeneralSettings{});
  EXPECT_EQ(query("me", "VERSION", "").size(), 3u);
}

TEST_F(QueryFixture, ThreeAnswersPerTenSeconds) {
  // Counts the write steps of the latest query; rfind with position 0 is a prefix test.
  auto answers = [&] {
    std::size_t n = 0;
    for (const auto& s : kivo_testing::step_texts(out)) n += s.rfind("write ", 0) == 0;
    return n;
  };
  std::size_t total = 0;
  // The queries at 0, 3 and 6 s are answered. The one at 9 s falls in the same window and is only
  // shown, so the total stays at three.
  for (int i = 0; i < 4; ++i) {
    v.now = start + std::chrono::seconds(i * 3);  // 0, 3, 6, 9 s
    const auto steps = query("me", "PING", std::to_string(i));
    EXPECT_EQ(steps.front(), "sys bob \u2190 bob: PING " + std::to_string(i));  // always shown
    total += answers();
  }
  EXPECT_EQ(total, 3u);
  // 9.999 s into the window still counts as 9 whole seconds.
  v.now = start + std::chrono::milliseconds(9999);
  query("me", "PING", "x");
  EXPECT_EQ(answers(), 0u);
  // At 10 s a new window opens at that moment.
  v.now = start + std::chrono::seconds(10);
  // Of four queries at the same moment three are answered, and the refused fourth does not raise
  // the count. The window start is the time of the query that opened it.
  for (int i = 0; i < 4; ++i) query("me", "PING", "y");
  EXPECT_EQ(f.state().ctcp_window_count, 3u);
  EXPECT_EQ(f.state().ctcp_window_start, start + std::chrono::seconds(10));
  // Queries that get no answer do not use up the window.
  v.now = start + std::chrono::seconds(20);
  query("me", "FINGER", "");
  query("me", "FINGER", "");
  // The count was 3 before these queries, so zero also shows that an unanswered query past the
  // window's end resets it.
  EXPECT_EQ(f.state().ctcp_window_count, 0u);
}

TEST_F(QueryFixture, OverlongAnswersAreNotSent) {
  // "NOTICE bob :\x01PING " is 18 bytes, the closing 0x01 one more: 491 bytes of arguments make
  // a line of 510 bytes, 512 with its CR LF.
  EXPECT_EQ(query("me", "PING", std::string(491, 'a')).size(), 3u);
  const std::string longer(492, 'a');
  EXPECT_EQ(query("me", "PING", longer), Strings{"sys bob \u2190 bob: PING " + longer});
  // The one counted answer is the 491-byte one; an answer too long to send leaves the count alone.
  EXPECT_EQ(f.state().ctcp_window_count, 1u);
  // A NUL in the answer is never written.
  EXPECT_EQ(query("me", "PING", std::string("a\0b", 3)).size(), 1u);
}

// Incoming replies are shown and never answered, so nothing is written and the window count stays
// at zero. A PING sent 1234 ms before now_ms shows as 1.23 seconds, while one dated 1 ms ahead is
// shown as it came.
TEST_F(QueryFixture, RepliesAreShown) {
  v.now_ms = 1'700'000'000'000;
  EXPECT_EQ(reply("me", "PING", "1699999998766"), Strings{"sys bob \u2190 bob: PING 1.23 seconds"});
  EXPECT_EQ(reply("me", "ping", "1700000000001"), Strings{"sys bob \u2190 bob: PING 1700000000001"});
  EXPECT_EQ(reply("#chan", "version", "other 1.0"), Strings{"sys #chan \u2190 bob: VERSION other 1.0"});
  EXPECT_EQ(reply("me", "VERSION", ""), Strings{"sys bob \u2190 bob: VERSION"});
  EXPECT_EQ(f.state().ctcp_window_count, 0u);
}

}  // namespace
