// The page falls behind: its web process is stopped while more events arrive than the back end
// keeps for one reader, so the feed answers "resync" when the page reads again. The page
// subscribes afresh and reloads saved history; each conversation then shows every stored line
// exactly once, in order.

#include "../harness/scenario_test.hpp"

#include <cstdio>
#include <memory>

namespace kivo_scenarios {
namespace {

std::string flood_line(const std::string& channel, std::size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "%s wave %04zu ends", channel.c_str() + 1, i);
  return text;
}

TEST_F(PageScenario, AnOverflowedFeedResyncsAndTheLogHoldsEveryStoredLineOnce) {
  // Three channels of 450 lines each: 1350 events, more than the 1024 a reader's queue holds
  // even after the one read already in flight (at most 256) took its share; each channel stays
  // within the 1000 rows a history reload brings back.
  // Names of this run alone: under --gtest_repeat the shared window still holds the last run's
  // connection, in the last run's channels.
  const std::string run = fresh_suffix();
  const std::string watcher = "watcher" + run;
  const std::vector<std::string> channels = {"#sea" + run, "#shore" + run, "#cliff" + run};
  constexpr std::size_t per_channel = 450;
  // One voice per channel: the server lets one client send about a thousand lines at once.
  std::vector<std::unique_ptr<ChatClient>> voices;
  for (const auto& channel : channels) {
    voices.push_back(std::make_unique<ChatClient>(irc().port(), "wind" + run + "x" + std::to_string(voices.size())));
    voices.back()->join(channel);
  }
  const auto id = connect_and_follow({"Flood" + run, irc().port(), watcher, channels});
  for (std::size_t c = 0; c < channels.size(); ++c) {
    voices[c]->wait_for_member(channels[c], watcher);
    // Opening each conversation loads it; a reload after a resync covers the loaded ones.
    voices[c]->say(channels[c], "calm before the storm in " + channels[c]);
    page().open_conversation(channels[c]);
    page().log().wait_for_row("calm before the storm in " + channels[c]);
  }

  std::vector<std::string> not_stored;
  {
    const auto frozen = window().freeze_page();
    for (std::size_t c = 0; c < channels.size(); ++c)
      voices[c]->say_many(channels[c], per_channel, [&](std::size_t i) { return flood_line(channels[c], i); });
    for (const auto& channel : channels)
      if (!window().wait_stored(id, channel, per_channel + 1)) not_stored.push_back(channel);
  }
  ASSERT_TRUE(not_stored.empty()) << not_stored.front() << " was not stored whole";
  // The page tells the person it fell behind and reloaded.
  page().wait_for(text_containing("This view fell behind and was reloaded from saved history."), 30s);

  for (const auto& channel : channels) {
    SCOPED_TRACE(channel);
    page().open_conversation(channel);
    page().log().wait_for_row(flood_line(channel, per_channel - 1), 30s);
    const auto stored = window().stored_lines(id, channel);
    ASSERT_EQ(stored.size(), per_channel + 1);
    const auto rows = page().log().every_row(stored.size());
    expect_each_once_in_order(stored, rows);
  }
}

}  // namespace
}  // namespace kivo_scenarios
