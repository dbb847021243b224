// A busy channel and a person who scrolls up with the mouse wheel to read: the rows they read stay
// where they are while thousands of lines arrive, 100 a second (lines far below the rows read
// wait there unrendered). Back at the end ("Jump to latest"), the log shows the newest line and
// renders a screenful of rows again, and the next scroll up holds the same way.

#include "../harness/desktop_pointer.hpp"
#include "../harness/log_pointer.hpp"
#include "../harness/scenario_test.hpp"

#include <chrono>
#include <string>
#include <thread>

namespace kivo_scenarios {
namespace {

// Records when the log last scrolled; and, for a failure, the wheel turns, each scroll that moved
// the log to another distance from its end (px), the changes of "Jump to latest" and the first
// line of each talk, in ms.
constexpr const char* scroll_clock = R"(
  const log = K.log();
  const R = (window.heldRead = { log, lastScroll: performance.now(), trace: [], distance: null });
  const note = (what) => {
    R.trace.push(`${what} @${Math.round(performance.now())}`);
    R.trace.splice(0, R.trace.length - 60);
  };
  log.addEventListener('wheel', (e) => note(`wheel ${e.deltaY}`));
  log.addEventListener('scroll', () => {
    R.lastScroll = performance.now();
    const distance = Math.round(log.scrollHeight - log.scrollTop - log.clientHeight);
    if (distance !== R.distance) note(String(distance));
    R.distance = distance;
  });
  const jump = K.one(arguments[0]);
  new MutationObserver(() => note(`jump ${jump.disabled ? 'off' : 'on'}`)).observe(jump, { attributes: true, attributeFilter: ['disabled'] });
)";

class HeldRead : public PageScenario {
 protected:
  // Waits until no scroll event came for half a second: the wheel's smooth scroll is over.
  void wait_still() {
    page().wait_until("the log to stand still", "performance.now() - heldRead.lastScroll > 500",
                      "JSON.stringify(K.place())");
  }

  // Turns the wheel ten notches up over the log; answers where the log then stands, once the page
  // has had the turns and the log has moved well away from its end (on a busy machine the scroll
  // may start late) and come to rest.
  LogPlace scroll_up(DesktopPointer& pointer, LogView& log) {
    point_at_log(pointer, page(), window().program_pid());
    page().run("heldRead.wheels = 0; heldRead.log.addEventListener('wheel', () => heldRead.wheels++);");
    pointer.turn_wheel(-10);
    page().wait_until("the wheel to take the log well up from its end",
                      "heldRead.wheels > 0 && K.place().scrollHeight - K.place().scrollTop - K.place().clientHeight > 300",
                      "JSON.stringify(K.place()) + ' ' + heldRead.trace.join(', ')");
    wait_still();
    const LogPlace reading = log.place();
    EXPECT_FALSE(reading.at_bottom) << "the log went back to its end after the wheel took it up";
    return reading;
  }

  // Says `count` lines in the channel, 100 a second; waits until the profile holds `stored` lines
  // of it, and the page has had a moment to take the last ones in.
  void talk(ChatClient& talker, const std::string& channel, const std::string& words, int count, std::int64_t id,
            std::size_t stored) {
    page().run("heldRead.trace.push(`talk @${Math.round(performance.now())}`);");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));
      talker.say(channel, words + " " + std::to_string(i));
    }
    talker.sync();
    ASSERT_TRUE(window().wait_stored(id, channel, stored, 60s)) << "the lines said were not all stored";
    std::this_thread::sleep_for(1s);
    two_frames();
  }

  // The rows are laid out, and the log has had its chance to move.
  void two_frames() {
    page().driver().execute_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  }

  // "Jump to latest": the log shows `newest` and follows its end again, with a screenful of rows.
  void jump_to_latest(LogView& log, const std::string& newest) {
    page().click(button("Jump to latest"));
    log.wait_for_row(newest, 30s);
    log.wait_at_bottom();
    two_frames();
    const LogPlace end = log.place();
    EXPECT_TRUE(end.at_bottom) << "the log left its end";
    EXPECT_LE(end.rows, 150U) << "the log renders every row of the read at its end";
  }

  void expect_held(const LogPlace& reading, const LogPlace& after, const std::string& during) {
    const std::string steps(
        page().run("return !window.heldRead ? 'none: the page started afresh' : heldRead.log !== K.log() ? 'none: the log was made "
                   "anew' : heldRead.trace.join(', ');").as_string());
    SCOPED_TRACE("the log's last steps (wheel turns, px from its end, \"Jump to latest\", the talk's start; @ ms): " + steps);
    EXPECT_EQ(after.first_key, reading.first_key) << "the first row in view changed while " << during;
    EXPECT_NEAR(after.first_offset, reading.first_offset, 2.0) << "the first row in view moved while " << during;
    EXPECT_FALSE(after.at_bottom) << "the log went to its end while " << during;
  }
};

TEST_F(HeldRead, TheRowsReadStayWhileThousandsOfLinesArriveAndAgainAfterGoingBackToTheEnd) {
  const std::string n = fresh_suffix();
  const std::string channel = "#busy" + n;
  ChatClient talker(irc().port(), "chatter" + n);
  talker.join(channel);
  const std::int64_t id = window().connect({"Busy " + n, irc().port(), "reader" + n, {channel}});
  talker.wait_for_member(channel, "reader" + n);
  page().reload();
  page().wait_for(button("Busy " + n).inside(role("navigation")));
  talker.say_many(channel, 200, [](std::size_t i) { return "earlier talk " + std::to_string(i); });
  ASSERT_TRUE(window().wait_stored(id, channel, 200));

  page().open_conversation(channel);
  LogView log = page().log();
  log.wait_for_row("earlier talk 199", 30s);
  // The newest rows are made first, the rest of the window's 150 over the next frames.
  log.wait_for_count(150U);
  log.wait_at_bottom();
  page().run(scroll_clock, {button("Jump to latest").to_json()});
  DesktopPointer pointer;

  const LogPlace first_read = scroll_up(pointer, log);
  talk(talker, channel, "during the long read", 3000, id, 3200);
  expect_held(first_read, log.place(), "3000 lines arrived");

  jump_to_latest(log, "during the long read 2999");

  const LogPlace second_read = scroll_up(pointer, log);
  talk(talker, channel, "during the second read", 300, id, 3500);
  expect_held(second_read, log.place(), "300 lines arrived in the second read");

  jump_to_latest(log, "during the second read 299");
  window().invoke("disconnect_server", {{"id", id}});
}

}  // namespace
}  // namespace kivo_scenarios
