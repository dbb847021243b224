// The page falls far behind in one conversation: more lines arrive while its web process is
// stopped than one page of saved history holds. After the resync the log holds every stored line
// once, in order, with no gap between what it showed before and the newest lines.

#include "../harness/scenario_test.hpp"

#include <cstdio>
#include <memory>

namespace kivo_scenarios {
namespace {

std::string gale_line(std::size_t voice, std::size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "gust %zu-%03zu passes", voice, i);
  return text;
}

TEST_F(PageScenario, AResyncAfterMoreThanAPageOfHistoryLeavesNoGapInTheLog) {
  // Three voices of 500 lines each in one channel: 1500 lines, past the 1024 events a reader's
  // queue holds and past the 1000 rows of one history page.
  constexpr std::size_t voices_count = 3;
  constexpr std::size_t per_voice = 500;
  // Names of this run's own: a repeated run meets the earlier run's connection on the server.
  static int runs = 0;
  const std::string run = std::to_string(++runs);
  const std::string gale = "#gale" + run;
  const std::string keeper = "keeper" + run;
  std::vector<std::unique_ptr<ChatClient>> voices;
  for (std::size_t v = 0; v < voices_count; ++v) {
    voices.push_back(std::make_unique<ChatClient>(irc().port(), "gust" + std::to_string(v) + "x" + run));
    voices.back()->join(gale);
  }
  const auto id = connect_and_follow({"Gale " + run, irc().port(), keeper, {gale}});
  voices[0]->wait_for_member(gale, keeper);
  voices[0]->say(gale, "still air before the gale " + run);
  page().open_conversation(gale);
  page().log().wait_for_row("still air before the gale " + run);

  {
    const auto frozen = window().freeze_page();
    for (std::size_t v = 0; v < voices_count; ++v)
      voices[v]->say_many(gale, per_voice, [&](std::size_t i) { return gale_line(v, i); });
    ASSERT_TRUE(window().wait_stored(id, gale, voices_count * per_voice + 1)) << "the gale was not stored whole";
  }
  page().wait_for(text_containing("This view fell behind and was reloaded from saved history."), 30s);

  page().log().wait_for_row(gale_line(voices_count - 1, per_voice - 1), 30s);
  const auto stored = window().stored_lines(id, gale);
  ASSERT_EQ(stored.size(), voices_count * per_voice + 1);
  const auto rows = page().log().every_row(stored.size());
  expect_each_once_in_order(stored, rows);
}

}  // namespace
}  // namespace kivo_scenarios
