// A channel where people talk, the log at its end, and the person turns the mouse wheel up over it
// by one notch while lines keep coming: the log leaves its end at once and stays where the wheel
// took it, with "Jump to latest" on, even when a line arrives before the scroll's first step or
// during its first small steps (less than the slack the log allows at its end). The wheel is the X
// server's own, as a person's mouse delivers it, and the window has two sizes: a large one and a
// low one.

#include "../harness/desktop_pointer.hpp"
#include "../harness/log_pointer.hpp"
#include "window_size.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kivo_scenarios {
namespace {

// Notches per window size, each with a line sent a moment before or after it (the delays cycle;
// a negative one sends the line first), so that lines reach the page before the wheel turn, after
// it but before its scroll moves the log, and during the scroll.
constexpr int notches = 10;
constexpr int delays_ms[] = {-60, -30, 0, 30, 60};

// Records, on the log, each wheel turn and each scroll event with the log's distance from its
// end, each change of "Jump to latest", and when the last scroll event came.
constexpr const char* record_script = R"(
  const log = K.log();
  const W = (window.wheelRecord = { trace: [], lastScroll: performance.now() });
  const distance = () => Math.round(log.scrollHeight - log.scrollTop - log.clientHeight);
  log.addEventListener('wheel', (e) => W.trace.push(`wheel ${e.deltaY} @${Math.round(performance.now())}`));
  log.addEventListener('scroll', () => {
    W.lastScroll = performance.now();
    W.trace.push(`${distance()} @${Math.round(W.lastScroll)}`);
  });
  new MutationObserver(() => W.trace.push(`rows ${distance()} @${Math.round(performance.now())}`))
    .observe(log, { childList: true, subtree: true });
  const jump = K.one(arguments[0]);
  new MutationObserver(() => W.trace.push(`jump ${jump.disabled ? 'off' : 'on'} @${Math.round(performance.now())}`))
    .observe(jump, { attributes: true, attributeFilter: ['disabled'] });
)";

class WheelNotch : public PageScenario {
 protected:
  // Waits until no scroll event came for `quiet_ms`: a notch's smooth scroll is over.
  void wait_still(int quiet_ms) {
    page().wait_until("the log to stand still", "performance.now() - wheelRecord.lastScroll > arguments[0]",
                      "wheelRecord.trace.join(', ')", {json::value(quiet_ms)});
  }

  // Takes the log to its end, and again when the last steps of a smooth scroll, late on a busy
  // machine, take it off again.
  void back_to_end() {
    for (int attempt = 1;; ++attempt) {
      wait_still(300);
      page().run("const log = K.log(); log.scrollTop = log.scrollHeight;");
      try {
        page().wait_until("the log to stand at its end with \"Jump to latest\" off",
                          "K.place().atBottom && K.one(arguments[0])?.disabled === true",
                          "JSON.stringify(K.place())", {button("Jump to latest").to_json()}, 3s);
        return;
      } catch (const ScenarioFailure&) {
        if (attempt == 5) throw;
      }
    }
  }

  void a_notch_up_leaves_the_end_while_lines_arrive(int width, int height) {
    const std::string n = fresh_suffix();
    const std::string channel = "#wheel" + n;
    const std::string server = "Wheel " + n;
    ChatClient talker(irc().port(), "talker" + n);
    talker.join(channel);
    const std::int64_t id = window().connect({server, irc().port(), "reader" + n, {channel}});
    talker.wait_for_member(channel, "reader" + n);
    page().reload();
    page().wait_for(button(server).inside(role("navigation")));
    talker.say_many(channel, 80, [](std::size_t i) { return "line " + std::to_string(i) + " of the talk"; });
    ASSERT_TRUE(window().wait_stored(id, channel, 80));

    const WindowSize size(page(), window().program_pid(), width, height);
    page().open_conversation(channel);
    LogView log = page().log();
    log.wait_for_row("line 79 of the talk", 30s);
    log.wait_at_bottom();
    page().run(record_script, {button("Jump to latest").to_json()});
    DesktopPointer pointer;

    std::vector<std::string> undone;
    for (int i = 0; i < notches; ++i) {
      const std::string k = std::to_string(i);
      // At the end, a line comes; the wheel turns one notch up, and another line comes just
      // before or after the turn.
      back_to_end();
      talker.say(channel, "said before notch " + k);
      log.wait_for_row("said before notch " + k);
      page().run("wheelRecord.trace = [];");
      point_at_log(pointer, page(), window().program_pid());
      const int delay = delays_ms[i % std::size(delays_ms)];
      if (delay < 0) {
        talker.say(channel, "said after notch " + k);
        std::this_thread::sleep_for(std::chrono::milliseconds(-delay));
        pointer.turn_wheel(-1);
      } else {
        pointer.turn_wheel(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        talker.say(channel, "said after notch " + k);
      }
      log.wait_for_row("said after notch " + k);
      // The page has had the wheel turn and has moved the log since, or the line left it where
      // it was; then the scroll runs to its end.
      page().wait_until("the log to move after the wheel turn",
                        "(() => { const t = wheelRecord.trace; const w = t.findIndex((e) => e.startsWith('wheel'));"
                        " return w >= 0 && (t.slice(w + 1).some((e) => /^\\d/.test(e)) || !K.place().atBottom); })()",
                        "wheelRecord.trace.join(', ')");
      wait_still(150);
      // The title bar shows what the log says a frame later.
      page().driver().execute_async(
          "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
      const json::value seen = page().run(
          "return { place: K.place(), jumpOn: K.one(arguments[0])?.disabled === false, trace: wheelRecord.trace.join(', ') };",
          {button("Jump to latest").to_json()});
      const auto& record = seen.as_object();
      const bool at_end = record.at("place").as_object().at("atBottom").as_bool();
      const bool jump_on = record.at("jumpOn").as_bool();
      const std::string steps(record.at("trace").as_string());
      if (at_end || !jump_on) {
        undone.push_back("notch " + k + " (the line sent " + std::to_string(delay) +
                         " ms after it): at its end " + (at_end ? "yes" : "no") + ", \"Jump to latest\" " +
                         (jump_on ? "on" : "off") + "; wheel, scroll steps (px from the end) and rows: " + steps);
      }
    }
    std::string list;
    for (const std::string& notch : undone) list += "\n  " + notch;
    EXPECT_TRUE(undone.empty()) << undone.size() << " of " << notches
                                << " wheel notches up were undone by a line that arrived:" << list;

    back_to_end();
    window().invoke("disconnect_server", {{"id", id}});
  }
};

TEST_F(WheelNotch, ANotchUpLeavesTheEndWhileLinesArriveInALargeWindow) { a_notch_up_leaves_the_end_while_lines_arrive(1400, 900); }

TEST_F(WheelNotch, ANotchUpLeavesTheEndWhileLinesArriveInALowWindow) { a_notch_up_leaves_the_end_while_lines_arrive(900, 500); }

}  // namespace
}  // namespace kivo_scenarios
