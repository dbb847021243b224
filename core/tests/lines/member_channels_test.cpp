// The member index read by nickname stays in step with the member index through every line that
// changes it: joins, parts, kicks, quits, renames, names replies, forgotten channels and a change
// of case mapping; and its charge is the one counted again from its entries.
#include "testing/line_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace irc = kivo_core::irc;

namespace {

void expect_in_step(const irc::SessionState& s, const std::string& after) {
  std::size_t entries = 0;
  for (const auto& [channel, members] : s.member_index) {
    entries += members.size();
    for (const auto& member : members)
      EXPECT_TRUE(s.member_channels.contains(member.first, members)) << after << ": " << member.first << " in " << channel;
  }
  EXPECT_EQ(s.member_channels.size(), entries) << after;
  EXPECT_EQ(s.member_channels.recount(), s.member_channels.bytes()) << after;
  EXPECT_EQ(irc::recount_held(s).members, s.held.members) << after;
}

std::vector<std::string> channels_of(const irc::SessionState& s, const std::string& nick_key) {
  std::vector<std::string> channels;
  for (const auto& [channel, members] : s.member_index)
    if (members.contains(nick_key)) channels.push_back(channel);
  std::sort(channels.begin(), channels.end());
  return channels;
}

}  // namespace

TEST(MemberChannels, StayInStepWithTheMemberIndex) {
  kivo_testing::LineFixture f;
  auto& s = f.state();
  const std::vector<std::string> script = {
      ":me!u@h JOIN #a",
      ":me!u@h JOIN #b",
      ":me!u@h JOIN #C[",
      ":srv 353 me = #a :@me bob carol dave",
      ":srv 366 me #a :End",
      ":srv 353 me = #b :me +bob carol",
      ":srv 366 me #b :End",
      ":srv 353 me = #C[ :me bob erin",
      ":srv 366 me #c{ :End",
      ":frank!u@h JOIN #b",
      ":frank!u@h JOIN #nowhere",
      ":bob!u@h NICK Bobby",
      ":bobby!u@h NICK BOBBY",        // only the case changes
      ":carol!u@h NICK bobby",        // onto a nickname the channels already hold
      ":dave!u@h PART #a :bye",
      ":op!u@h KICK #b frank :out",
      ":erin!u@h NICK " + std::string(600, 'e'),  // a nickname no server sends: taken out
      ":srv 353 me = #a :me zed bobby",  // a names reply again: the index is replaced
      ":srv 366 me #a :End",
      ":me!u@h PART #b",
      ":BobBy!u@h QUIT :gone",
      ":srv 005 me CASEMAPPING=ascii :are supported",
      ":zed!u@h NICK zed[",
      ":srv 005 me CASEMAPPING=rfc1459 :are supported",
      ":ZED{!u@h QUIT",
  };
  std::vector<std::string> after_quit;
  for (const auto& line : script) {
    f.feed(line);
    expect_in_step(s, line);
    if (line.find("QUIT :gone") != std::string::npos) after_quit = channels_of(s, "bobby");
  }
  EXPECT_TRUE(after_quit.empty());
  // What remains: #a and #c{ with the own nickname; zed quit, erin was taken out.
  ASSERT_EQ(s.member_index.size(), 2u);
  EXPECT_EQ(s.member_index.at("#a"), (irc::ChannelMembers{{"me", "me"}}));
  EXPECT_EQ(s.member_index.at("#c{"), (irc::ChannelMembers{{"me", "me"}}));
  EXPECT_EQ(s.member_channels.size(), 2u);
}

// A rename or quit of someone in one channel of many leaves the other channels' members alone.
TEST(MemberChannels, ARenameTouchesOnlyTheMembersChannels) {
  kivo_testing::LineFixture f;
  auto& s = f.state();
  for (int c = 0; c < 50; ++c) {
    const auto channel = "#c" + std::to_string(c);
    f.feed(":me!u@h JOIN " + channel);
    f.feed(":srv 353 me = " + channel + " :me n" + std::to_string(c) + (c % 10 == 0 ? " roamer" : ""));
    f.feed(":srv 366 me " + channel + " :End");
  }
  f.feed(":roamer!u@h NICK wanderer");
  EXPECT_EQ(channels_of(s, "wanderer"), (std::vector<std::string>{"#c0", "#c10", "#c20", "#c30", "#c40"}));
  EXPECT_TRUE(channels_of(s, "roamer").empty());
  f.feed(":n7!u@h QUIT");
  EXPECT_TRUE(channels_of(s, "n7").empty());
  EXPECT_EQ(channels_of(s, "n8"), (std::vector<std::string>{"#c8"}));
  expect_in_step(s, "the end");
}
