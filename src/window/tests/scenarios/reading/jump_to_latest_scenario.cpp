// A channel where someone talks every 0.3 s, and a person who scrolls up three wheel notches,
// reads a moment and clicks "Jump to latest", twenty times over, with the X server's own wheel and
// button. A line often comes while the log glides down; each time the log must reach its end as it
// is by then and follow the lines after it, with "Jump to latest" off again.

#include "../harness/desktop_pointer.hpp"
#include "../harness/log_pointer.hpp"
#include "../harness/scenario_test.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace kivo_scenarios {
namespace {

constexpr int rounds = 20;

// Notes, for a failure, the wheel turns, each scroll that moved the log to another distance from
// its end (px), the changes of "Jump to latest" and each line's row, in ms.
constexpr const char* jump_trace = R"(
  const log = K.log();
  const R = (window.jumpTrace = { log, trace: [], distance: null });
  const note = (what) => {
    R.trace.push(`${what} @${Math.round(performance.now())}`);
    R.trace.splice(0, R.trace.length - 40);
  };
  log.addEventListener('wheel', (e) => note(`wheel ${e.deltaY}`));
  log.addEventListener('scroll', () => {
    const distance = Math.round(log.scrollHeight - log.scrollTop - log.clientHeight);
    if (distance !== R.distance) note(String(distance));
    R.distance = distance;
  });
  const jump = K.one(arguments[0]);
  new MutationObserver(() => note(`jump ${jump.disabled ? 'off' : 'on'}`)).observe(jump, { attributes: true, attributeFilter: ['disabled'] });
  new MutationObserver(() => note('row')).observe(log.firstElementChild, { childList: true });
)";

// Someone in the channel who says a line every 0.3 s from a thread of their own, until it ends.
class SteadyTalk {
 public:
  SteadyTalk(ChatClient& talker, std::string channel)
      : thread_([this, &talker, channel = std::move(channel)] {
          for (int i = 0; talking_; ++i) {
            talker.say(channel, "a line every 0.3 s " + std::to_string(i));
            std::this_thread::sleep_for(300ms);
          }
        }) {}
  ~SteadyTalk() {
    talking_ = false;
    thread_.join();
  }
  SteadyTalk(const SteadyTalk&) = delete;
  SteadyTalk& operator=(const SteadyTalk&) = delete;

 private:
  std::atomic<bool> talking_{true};
  std::thread thread_;
};

// The log at its end (within 2 px) with "Jump to latest" (the argument) off.
constexpr const char* at_end = "K.place().scrollHeight - K.place().scrollTop - K.place().clientHeight < 2 && K.one(arguments[0])?.disabled === true";
constexpr const char* from_end = "K.place().scrollHeight - K.place().scrollTop - K.place().clientHeight";

TEST_F(PageScenario, JumpToLatestReachesTheEndAndFollowsWhileSomeoneTalks) {
  const std::string n = fresh_suffix();
  const std::string channel = "#lively" + n;
  ChatClient talker(irc().port(), "speaker" + n);
  talker.join(channel);
  const std::int64_t id = window().connect({"Lively " + n, irc().port(), "jumper" + n, {channel}});
  talker.wait_for_member(channel, "jumper" + n);
  page().reload();
  page().wait_for(button("Lively " + n).inside(role("navigation")));
  talker.say_many(channel, 200, [](std::size_t i) { return "earlier talk " + std::to_string(i); });
  ASSERT_TRUE(window().wait_stored(id, channel, 200));
  page().open_conversation(channel);
  LogView log = page().log();
  log.wait_for_row("earlier talk 199", 30s);
  log.wait_at_bottom();
  const Locator jump = button("Jump to latest");
  page().run(jump_trace, {jump.to_json()});

  DesktopPointer pointer;
  std::optional<SteadyTalk> talk(std::in_place, talker, channel);
  int failed = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    point_at_log(pointer, page(), window().program_pid());
    pointer.turn_wheel(-3);
    const auto turned = std::chrono::steady_clock::now();
    page().wait_until("the wheel to take the log up from its end", std::string(from_end) + " > 40", "JSON.stringify(K.place())");
    std::this_thread::sleep_until(turned + 2500ms);
    point_at(pointer, page(), window().program_pid(), jump);
    pointer.press();
    pointer.release();
    // The glide is over well within two seconds; then a few more lines come.
    bool reached = true;
    try {
      page().wait_until("the log to reach its end", at_end, "null", {jump.to_json()}, 2s);
    } catch (const ScenarioFailure&) {
      reached = false;
    }
    std::this_thread::sleep_for(1200ms);
    const bool following = reached && page().run(std::string("return ") + at_end + ";", {jump.to_json()}).as_bool();
    if (!following) {
      ++failed;
      ADD_FAILURE() << (reached ? "the log reached its end but stopped following" : "the log did not reach its end")
                    << "; px from its end: "
                    << page().run(std::string("return ") + from_end + ";").to_number<double>()
                    << "; its last steps (@ ms): " << page().run("return jumpTrace.trace.join(', ');").as_string();
      // The next round starts from the end again.
      page().click(jump);
      log.wait_at_bottom();
    }
  }
  // As a person sees it: scrolled up while lines come, "Jump to latest" offered, in both themes.
  point_at_log(pointer, page(), window().program_pid());
  pointer.turn_wheel(-3);
  page().wait_until("the wheel to take the log up from its end", std::string(from_end) + " > 40", "JSON.stringify(K.place())");
  page().screenshot_in_both_themes("jump-to-latest-scrolled-up");
  talk.reset();
  EXPECT_EQ(failed, 0) << "rounds of " << rounds << " where the log did not reach its end and follow";
  window().invoke("disconnect_server", {{"id", id}});
}

}  // namespace
}  // namespace kivo_scenarios
