// A long conversation: the log shows its newest 150 items, grows by 150 each time the person
// reaches its top (150 -> 300 -> 400) without moving what they were looking at, and follows new
// lines only while it is scrolled to the bottom.

#include "../harness/scenario_test.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace kivo_scenarios {
namespace {

std::string long_line(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "chapter %03zu ends", i);
  return text;
}

TEST_F(PageScenario, TheLogKeepsItsPlaceWhileItGrowsAndFollowsNewLinesOnlyAtTheBottom) {
  ChatClient dave(irc().port(), "dave");
  dave.join("#novel");
  const auto id = window().connect({"Novel", irc().port(), "scroller", {"#novel"}});
  dave.wait_for_member("#novel", "scroller");
  page().reload();  // follows from a snapshot that has the channel joined: the log holds only dave's lines
  dave.say_many("#novel", 400, long_line);
  ASSERT_TRUE(window().wait_stored(id, "#novel", 400));

  page().open_conversation("#novel");
  LogView log = page().log();
  log.wait_for_row(long_line(399), 60s);  // 400 lines through a busy machine
  // The newest rows are made first, the rest of the window's 150 over the next frames.
  log.wait_for_count(150U);
  log.wait_at_bottom();

  // Reaching the top twice grows the log to 300 and then to all 400, and each time the row that
  // was at the top stays where the person saw it.
  for (const std::size_t grown : {300U, 400U}) {
    const std::string oldest = log.rows().front().key;
    const double seen_at = log.offset_at_top(oldest);
    log.grow_to(grown);
    EXPECT_NEAR(log.offset_of(oldest), seen_at, 2.0) << "the log jumped when it grew to " << grown;
  }
  EXPECT_NE(log.rows().front().text.find(long_line(0)), std::string::npos);

  // While the person reads old lines, a new one does not move the log; far below the rows read,
  // it waits there until the person scrolls down to it.
  const LogPlace reading = log.place();
  ASSERT_FALSE(reading.at_bottom);
  dave.say("#novel", "an epilogue arrives");
  ASSERT_TRUE(window().wait_stored(id, "#novel", 401));
  std::this_thread::sleep_for(1s);
  const LogPlace after = log.place();
  EXPECT_EQ(after.first_key, reading.first_key);
  EXPECT_NEAR(after.first_offset, reading.first_offset, 2.0);

  // At the bottom, the epilogue is there and the log follows what comes.
  log.scroll_to_bottom();
  log.wait_for_row("an epilogue arrives");
  dave.say("#novel", "and a last word");
  log.wait_for_row("and a last word");
  page().wait_until("the log to follow the last line", "K.place().atBottom && K.rows().at(-1).innerText.includes('and a last word')",
                    "JSON.stringify(K.place())");
}

}  // namespace
}  // namespace kivo_scenarios
