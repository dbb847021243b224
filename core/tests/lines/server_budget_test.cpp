// The byte budget of the state a server makes a session keep: each table stops growing at the
// budget, texts no valid server sends are not kept, the settings table of a channel is bounded,
// and the running charges always match what the tables hold.
#include "channel_list/channel_list.hpp"
#include "base/utf8.hpp"
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace irc = kivo_core::irc;

namespace {

constexpr std::size_t kBudget = 256 << 10;

std::string number(std::size_t i) { return std::to_string(i); }

void expect_charges_match(const irc::SessionState& s, const std::string& context) {
  const auto again = irc::recount_held(s);
  EXPECT_EQ(again.members, s.held.members) << context;
  EXPECT_EQ(again.settings, s.held.settings) << context;
  EXPECT_EQ(again.lists, s.held.lists) << context;
  EXPECT_EQ(again.who, s.held.who) << context;
  EXPECT_EQ(again.joined, s.held.joined) << context;
  EXPECT_EQ(again.away, s.held.away) << context;
  EXPECT_EQ(again.bots, s.held.bots) << context;
}

void join(kivo_testing::LineFixture& f, const std::string& channel) { f.feed(":me!u@h JOIN " + channel); }

}  // namespace

TEST(ServerBudget, EveryTableStopsAtTheBudget) {
  struct Case {
    const char* name;
    std::size_t lines;
    std::function<std::string(std::size_t)> line;
    std::function<std::size_t(const irc::SessionState&)> kept;  // the entries the table holds
  };
  const std::string mask(300, 'm');
  const std::vector<Case> cases = {
      {"list-mode entries of many channels", 4000,
       [&](std::size_t i) { return ":srv 367 me #c" + number(i % 20) + " " + mask + number(i) + " op 1"; },
       [](const irc::SessionState& s) {
         std::size_t n = 0;
         for (const auto& list : s.pending_lists) n += list.second.size();
         return n;
       }},
      {"names lists of many channels", 4000,
       [](std::size_t i) { return ":srv 353 me = #c" + number(i % 20) + " :n" + number(i) + "!" + std::string(100, 'u') + "@h"; },
       [](const irc::SessionState& s) {
         std::size_t n = 0;
         s.pending_names.for_each_channel([&](const std::string& c) { n += s.pending_names.count(c); });
         return n;
       }},
      {"names lists opened one after another", 4000,
       [](std::size_t i) {
         const auto channel = "#d" + number(i / 2);
         return i % 2 ? ":srv 353 me = " + channel + " :n" + number(i) : ":me!u@h JOIN " + channel;
       },
       [](const irc::SessionState& s) { return s.pending_names.size(); }},
      {"WHO replies", 4000,
       [](std::size_t i) { return ":srv 352 me #c0 " + std::string(200, 'u') + " h srv n" + number(i) + " H :0 x"; },
       [](const irc::SessionState& s) { return s.who_updates.size(); }},
      {"own JOINs", 4000, [](std::size_t i) { return ":me!u@h JOIN #" + std::string(200, 'j') + number(i); },
       [](const irc::SessionState& s) { return s.joined_channels.size(); }},
      {"members joining", 4000, [](std::size_t i) { return ":n" + number(i) + std::string(200, 'n') + "!u@h JOIN #c0"; },
       [](const irc::SessionState& s) { return s.member_index.at("#c0").size(); }},
  };
  for (const auto& c : cases) {
    kivo_testing::LineFixture f;
    f.limits().server_bytes = kBudget;
    for (int k = 0; k < 20; ++k) join(f, "#c" + number(k));
    f.feed(":srv 353 me = #c0 :me");
    f.feed(":srv 366 me #c0 :End");  // #c0's member index exists
    std::size_t peak = 0;
    for (std::size_t i = 0; i < c.lines; ++i) {
      f.feed(c.line(i));
      peak = std::max(peak, f.state().server_bytes());
    }
    EXPECT_LE(peak, kBudget) << c.name;
    EXPECT_GT(peak, kBudget * 9 / 10) << c.name;  // the lines were enough to reach it
    EXPECT_LT(c.kept(f.state()), c.lines) << c.name;
    expect_charges_match(f.state(), c.name);
  }
}

// A names list cut by the budget is reported in the server console, once, after its "members";
// one that fits, or one cut only because it repeats a nickname, is not.
TEST(ServerBudget, ANamesListCutByTheBudgetIsReported) {
  const std::string incomplete =
      "The member list of #Big is incomplete: the server listed more members than this connection can hold.";
  struct Case {
    const char* name;
    std::size_t members;
    bool reported;
  };
  const std::vector<Case> cases = {{"a list that fits", 200, false}, {"a list beyond the budget", 4000, true}};
  for (const auto& c : cases) {
    kivo_testing::LineFixture f;
    f.limits().server_bytes = kBudget;
    join(f, "#Big");
    for (std::size_t first = 0; first < c.members; first += 20) {
      std::string names;
      for (std::size_t i = first; i < first + 20; ++i) names += " n" + number(i) + "!user@host.example.org";
      f.feed(":srv 353 me = #Big :me n0" + names);  // "me" and "n0" again: repeats, not cuts
    }
    f.feed(":srv 366 me #Big :End");
    const auto events = f.events();
    ASSERT_FALSE(events.empty()) << c.name;
    const auto* members = events.front().get_if<irc::events::Members>();
    ASSERT_NE(members, nullptr) << c.name;
    EXPECT_EQ(members->members.size() < c.members + 1, c.reported) << c.name;
    const std::vector<irc::Event> reported = {irc::system_line("*", incomplete)};
    EXPECT_EQ(std::vector<irc::Event>(events.begin() + 1, events.end()),
              c.reported ? reported : std::vector<irc::Event>{})
        << c.name;
  }
}

// The budget a session has by default keeps a channel of 100000 members whole beside a large
// user's state: 100 other channels of 500 members and a few thousand ban list entries arriving.
TEST(ServerBudget, TheDefaultBudgetKeepsALargeChannelWhole) {
  kivo_testing::LineFixture f;
  auto& s = f.state();
  for (std::size_t c = 0; c < 100; ++c) {
    const auto channel = "#chan" + number(c);
    join(f, channel);
    for (std::size_t first = 0; first < 500; first += 100) {
      std::string names;
      for (std::size_t i = first; i < first + 100; ++i)
        names += " User" + number(c * 500 + i) + "!~user" + number(i) + "@host-" + number(i) + ".example.org";
      f.feed(":srv 353 me = " + channel + " :@me" + names);
    }
    f.feed(":srv 366 me " + channel + " :End");
    for (std::size_t b = 0; b < 40; ++b)
      f.feed(":srv 367 me " + channel + " *!*@banned-" + number(b) + ".example.net op.example.org 1700000000");
  }
  join(f, "#huge");
  for (std::size_t first = 0; first < 100000; first += 100) {
    std::string names;
    for (std::size_t i = first; i < first + 100; ++i)
      names += " Viewer" + number(i) + "!~viewer" + number(i) + "@gateway/web/session-" + number(i);
    f.feed(":srv 353 me = #huge :" + names.substr(1));
  }
  const std::size_t arriving = s.server_bytes();
  f.feed(":srv 366 me #huge :End");
  const auto events = f.events();
  ASSERT_EQ(events.size(), 1u);  // no line about an incomplete list
  const auto* members = events.front().get_if<irc::events::Members>();
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->members.size(), 100000u);
  // With room to spare: the large channel could arrive once more while the state is held.
  EXPECT_LT(arriving + s.server_bytes(), s.limits.server_bytes);
  expect_charges_match(s, "a large user");
}

// A name, mask or argument travels in a line of at most 510 bytes: a longer one is not kept, and
// never goes into a line the session writes.
TEST(ServerBudget, TextsNoServerSendsAreNotKept) {
  const std::string long_text(600, 'x');
  kivo_testing::LineFixture f;
  f.state().channel_list = std::make_shared<kivo_core::ChannelList>();
  f.state().channel_list->requested();
  join(f, "#c");
  f.feed(":srv 353 me = #c :me");
  f.feed(":srv 366 me #c :End");
  f.feed(":srv 353 me = #c :me bob");  // a second list arriving
  struct Case {
    std::string line;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {":me!u@h JOIN #" + long_text, {}},
      {":srv 353 me = #c :bob!" + long_text + "@h", {}},
      {":srv 367 me #c " + long_text + " op 1", {}},
      {":srv 352 me #c u " + long_text + " srv bob H :0 x", {}},
      {":" + long_text + "!u@h JOIN #c", {}},
      {":op!u@h MODE #c +k " + long_text, {}},
      {":bob!u@h NICK " + long_text, {}},
      {":srv 322 me #c 5 :" + long_text, {}},
      {":srv 322 me #" + long_text + " 5 :topic", {}},
  };
  for (const auto& c : cases) {
    f.feed(c.line);
    EXPECT_EQ(f.writes(), c.writes) << c.line.substr(0, 40);
  }
  EXPECT_EQ(f.state().joined_channels.size(), 1u);
  EXPECT_TRUE(f.state().requests.size() <= 2u);  // only #c's own requests
  EXPECT_EQ(f.state().pending_names.count("#c"), 1u);
  EXPECT_TRUE(f.state().pending_lists.empty() || f.state().pending_lists.begin()->second.empty());
  EXPECT_TRUE(f.state().who_updates.empty());
  EXPECT_EQ(f.state().member_index.at("#c").size(), 1u);
  EXPECT_FALSE(f.state().channel_settings.contains("#c"));
  EXPECT_EQ(f.state().channel_list->info("").total, 0u);
  expect_charges_match(f.state(), "long texts");
}

// Ever new mode letters once made one channel's table, and each "channelModes" event showing
// it, grow without end.
TEST(ServerBudget, ChannelSettingsAreBounded) {
  kivo_testing::LineFixture f;
  join(f, "#c");
  std::size_t largest_event = 0;
  for (char32_t letter = 0x4e00; letter < 0x4e00 + 200; ++letter) {
    std::string line = ":op!u@h MODE #c +";
    kivo_core::utf8::append(line, letter);
    f.feed(line);
    for (const auto& e : f.events())
      if (const auto* modes = e.get_if<irc::events::ChannelModes>()) largest_event = std::max(largest_event, modes->modes.size());
  }
  EXPECT_EQ(f.state().channel_settings.at("#c").size(), irc::max_channel_settings);
  EXPECT_EQ(largest_event, irc::max_channel_settings);
  // Settings already held still change and go.
  f.feed(":op!u@h MODE #c -\xe4\xb8\x80+n");
  EXPECT_EQ(f.state().channel_settings.at("#c").size(), irc::max_channel_settings);
  EXPECT_TRUE(f.state().channel_settings.at("#c").contains(U'n'));
  expect_charges_match(f.state(), "settings");
}

// Whatever the lines do to the tables, the running charges stay those of what they hold.
TEST(ServerBudget, ChargesFollowEveryChange) {
  kivo_testing::LineFixture f;
  auto& s = f.state();
  s.channel_modes.bot_mode = irc::BotMode{true, U'B'};
  const std::vector<std::string> lines = {
      ":me!u@h JOIN #a", ":me!u@h JOIN #B[", ":me!u@h JOIN #c",
      ":srv 353 me = #a :@alice +bob carol Carol", ":srv 353 me = #B[ :alice dave",
      ":srv 366 me #a :End", ":erin!u@h JOIN #a", ":bob!u@h NICK robert", ":robert!u@h PART #a",
      ":op!u@h KICK #a carol :out", ":alice!u@h QUIT :bye", ":dave!u@h NICK Dave2",
      ":srv 367 me #a *!*@x op 1", ":srv 367 me #c *!*@y op 1", ":srv 368 me #a :End",
      ":srv 352 me #a u h srv erin H :0 x", ":srv 352 me #a u h srv bot1 HB :0 x", ":srv 315 me #a :End",
      ":op!u@h MODE #a +nt-t+k key", ":srv 324 me #c +ntl 5", ":srv 005 me CASEMAPPING=ascii :ok",
      ":srv 366 me #b[ :End", ":srv 005 me CASEMAPPING=ascii :ok", ":srv 005 me CASEMAPPING=rfc1459 :ok",
      ":me!u@h PART #a", ":srv 442 me #c :not on it", ":op!u@h KICK #b[ me :bye", ":me!u@h JOIN #a",
  };
  for (const auto& line : lines) {
    f.feed(line);
    expect_charges_match(s, line);
  }
  EXPECT_EQ(s.joined_channels.size(), 1u);
}

// The LIST cache keeps its own bound in bytes beside its count.
TEST(ServerBudget, ChannelListStopsAtItsBytes) {
  kivo_core::ChannelList list;
  list.requested();
  list.started();
  const std::string topic(490, 't');
  std::size_t pushed = 0;
  for (; pushed < 60000; ++pushed) list.push("#c" + number(pushed), 1, topic);
  const auto total = list.info("").total;
  EXPECT_LT(total, 60000u);
  EXPECT_GT(total * (topic.size() + 8), kivo_core::ChannelList::max_bytes * 7 / 10);
  // A channel already listed still updates.
  list.push("#c0", 2, "short");
  EXPECT_EQ(list.info("#c0").entries.front().users, 2u);
}
