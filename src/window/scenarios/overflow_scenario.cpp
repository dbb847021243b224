// The page falls behind: its web process is stopped while more events arrive than the back end
// keeps for one reader, so the feed answers "resync" when the page reads again. The page
// subscribes afresh and reloads saved history; each conversation then shows every stored line
// exactly once, in order.

#include "scenario_test.hpp"

#include <cstdio>

namespace kivo_scenarios {
namespace {

std::string flood_line(const std::string& channel, std::size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "%s wave %04zu ends", channel.c_str() + 1, i);
  return text;
}

TEST_F(PageScenario, AnOverflowedFeedResyncsAndTheLogHoldsEveryStoredLineOnce) {
  GTEST_SKIP() << "waits for the page's live state and log (h-live, h-log)";
  // Three channels of 450 lines each: 1350 events, more than the 1024 a reader's queue holds
  // even after the one read already in flight (at most 256) took its share; each channel stays
  // within the 1000 rows a history reload brings back.
  const std::vector<std::string> channels = {"#sea", "#shore", "#cliff"};
  constexpr std::size_t per_channel = 450;
  ChatClient carol(irc().port(), "carol");
  for (const auto& channel : channels) carol.join(channel);
  const auto id = connect_and_follow({"Flood", irc().port(), "watcher", channels});
  for (const auto& channel : channels) {
    carol.wait_for_member(channel, "watcher");
    // Opening each conversation loads it; a reload after a resync covers the loaded ones.
    carol.say(channel, "calm before the storm in " + channel);
    page().open_conversation(channel);
    page().log().wait_for_row("calm before the storm in " + channel);
  }

  std::vector<std::string> not_stored;
  {
    const auto frozen = window().freeze_page();
    for (const auto& channel : channels)
      carol.say_many(channel, per_channel, [&](std::size_t i) { return flood_line(channel, i); });
    for (const auto& channel : channels)
      if (!window().wait_stored(id, channel, per_channel + 1)) not_stored.push_back(channel);
  }
  ASSERT_TRUE(not_stored.empty()) << not_stored.front() << " was not stored whole";

  for (const auto& channel : channels) {
    SCOPED_TRACE(channel);
    page().open_conversation(channel);
    page().log().wait_for_row(flood_line(channel, per_channel - 1), 30s);
    const auto rows = page().log().every_row();
    const auto stored = window().stored_lines(id, channel);
    ASSERT_EQ(stored.size(), per_channel + 1);
    // Each stored line once, and in the stored order.
    std::size_t previous = 0;
    for (const auto& line : stored) {
      std::size_t found = 0;
      std::size_t at = 0;
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].text.find(line.text) != std::string::npos) ++found, at = i;
      EXPECT_EQ(found, 1U) << "\"" << line.text << "\" is shown " << found << " times";
      EXPECT_GE(at, previous) << "\"" << line.text << "\" is out of order";
      previous = at;
    }
  }
}

}  // namespace
}  // namespace kivo_scenarios
