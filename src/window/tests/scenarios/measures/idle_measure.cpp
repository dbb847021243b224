#include "idle_measure.hpp"

#include "../harness/chat_client.hpp"
#include "../harness/process_stat.hpp"
#include "../harness/irc_server.hpp"
#include "../harness/scenario_window.hpp"

#include <boost/json/serialize.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kivo_scenarios {

namespace {

// What may keep the engine drawing frames while nothing arrives: the focused element (its caret
// blinks), the selection, an element still pressed, and every animation or transition running.
std::string what_animates(ScenarioWindow& window) {
  return json::serialize(window.page().run(R"(
    const name = (el) => el ? el.tagName.toLowerCase() + (el.getAttribute("aria-label") ? "[" + el.getAttribute("aria-label") + "]" : "") : "none";
    return {
      focused: document.activeElement === document.body ? "none" : name(document.activeElement),
      selection: (() => {
        const s = getSelection();
        const at = s.anchorNode && (s.anchorNode.nodeType === 1 ? s.anchorNode : s.anchorNode.parentElement);
        return s.type + (at ? " in " + name(at) : "");
      })(),
      pressed: [...document.querySelectorAll(":active")].map(name).slice(-1)[0] || "none",
      running: document.getAnimations().map((a) => name(a.effect && a.effect.target) + " " + (a.animationName || a.transitionProperty || "?")),
      open: [...document.querySelectorAll("[role=dialog], [role=alertdialog], [role=status], [role=alert]")]
        .map((el) => el.getAttribute("role") + ": " + el.textContent.trim().slice(0, 60)).filter((t) => !t.endsWith(": ")),
      asked: window.__idleFrames === undefined ? null : { frames: window.__idleFrames, changes: window.__idleChanges },
    };)"));
}

// With KIVO_IDLE_DIAGNOSE set, the page counts from here on the frames its scripts ask for and
// its DOM changes; `what_animates` prints them. Off by default: the counting is work of its own.
void count_page_work(ScenarioWindow& window) {
  if (std::getenv("KIVO_IDLE_DIAGNOSE") == nullptr) return;
  (void)window.page().run(R"(
    if (window.__idleFrames === undefined) {
      const frame = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => { window.__idleFrames++; return frame(callback); };
      new MutationObserver((records) => { window.__idleChanges += records.length; })
        .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    }
    window.__idleFrames = 0; window.__idleChanges = 0;
    return null;)");
}

void print_use(ScenarioWindow& window, const char* title) {
  using namespace std::chrono_literals;
  constexpr auto idle = 60s;
  const std::string animating = what_animates(window);
  count_page_work(window);
  const auto processes = window.program_processes();
  std::vector<long long> before;
  for (const auto& process : processes) before.push_back(process_stat(process.first).cpu_ticks);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(idle);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("%s, %.0f s:\n  on the page: %s\n", title, seconds, animating.c_str());
  double all = 0;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const double used = static_cast<double>(process_stat(processes[i].first).cpu_ticks - before[i]) * tick;
    all += used;
    std::printf("  %-24s %6.2f %% of one core\n", processes[i].second.c_str(), 100.0 * used / seconds);
  }
  std::printf("  %-24s %6.2f %% of one core\n", "all", 100.0 * all / seconds);
  if (std::getenv("KIVO_IDLE_DIAGNOSE") != nullptr) std::printf("  then: %s\n", what_animates(window).c_str());
  std::fflush(stdout);
}

}  // namespace

void measure_idle() {
  using namespace std::chrono_literals;
  constexpr int servers = 5;
  auto& irc = IrcServer::shared();
  auto& window = ScenarioWindow::shared();
  ChatClient watcher(irc.port(), "watcher");
  for (int i = 0; i < servers; ++i) {
    const std::string channel = "#idle" + std::to_string(i);
    watcher.join(channel);
    window.connect({"Idle " + std::to_string(i), irc.port(), "sitter" + std::to_string(i), {channel}});
  }
  window.page().reload();
  for (int i = 0; i < servers; ++i) watcher.wait_for_member("#idle" + std::to_string(i), "sitter" + std::to_string(i));
  window.page().open_conversation("#idle0");
  // Let the start-up's work end: the engine's collection of what loading the five
  // conversations left behind ran on into a minute that began 10 s after the click, the more
  // so the busier the machine. By then the caret has blinked through the desktop's timeout
  // (10 s by default) since the click that opened the channel, and rests.
  std::this_thread::sleep_for(30s);
  print_use(window, "5 servers connected, a channel open with its message field focused, nothing arriving");
  // Without a caret, what is left is the page's own clock and the engine's housekeeping.
  window.page().run("document.activeElement && document.activeElement.blur();");
  print_use(window, "the same with nothing focused");
}

}  // namespace kivo_scenarios
