#include "members_measure.hpp"

#include "longest_task_probe.hpp"
#include "../harness/process_stat.hpp"
#include "../harness/scenario_window.hpp"
#include "../typing/fake_network.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kivo_scenarios {
namespace {

using namespace kivo_testing;
using typing::fake_join;
using typing::fake_welcome;
using typing::then;

constexpr int member_count = 5000;
constexpr int rounds = 25;

// Runs in the page, so that no driver call shares the page's time while it is measured: `rounds`
// times, `before` is clicked (and the page let settle for a few frames), then `click` is clicked.
// Noted, on the Performance API clock (whole milliseconds): the time until `want` matches (the
// page's script work, read in the mutation callback right after the page's update), the style
// and layout then forced there (read later, the frame would have done them already), the start
// of the first frame after that (its animation-frame callback), and the start of the frame after
// it: the engine starts a frame only once the one before is drawn, so this is when the new rows
// were drawn. Beside them, the page's longest task meanwhile (the longest wait of a 1 ms timer):
// what of the frame the page itself spent. The buttons are found by their text or accessible
// name, each time anew.
constexpr const char* loop_script = R"js(
  const [rounds, before, click, want, trace] = arguments;
  const R = window.__paneRun = { done: false, error: null, script: [], layout: [], frame: [], painted: [], longest: [], timeline: [] };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const button = (name) => [...document.querySelectorAll('button')].find((b) =>
      (b.getAttribute('aria-label') ?? b.textContent.trim()) === name || b.textContent.trim() === name);
  const settle = async (selectorGone) => {
    for (let i = 0; i < 600; i++) {
      await frame();
      if (selectorGone === null || document.querySelector(selectorGone) === null) break;
    }
    for (let i = 0; i < 5; i++) await frame();
  };
  (async () => {
    for (let i = 0; i < rounds; i++) {
      button(before).click();
      await settle(want);
      let seen = 0;
      let laidOut = 0;
      const note = () => {
        if (seen !== 0 || document.querySelector(want) === null) return;
        seen = performance.now();
        void document.body.offsetHeight;
        laidOut = performance.now();
      };
      const observer = new MutationObserver(note);
      observer.observe(document.body, { subtree: true, childList: true, attributes: true });
      const started = performance.now();
      button(click).click();
      // Queued behind the page's own update, so it notes when the click's script ended.
      let scriptEnd = 0;
      Promise.resolve().then(() => { scriptEnd = performance.now(); });
      note();
      // The page's longest task meanwhile: script, layout or painting.
      const stopProbe = startLongestTaskProbe();
      // With `trace`, every task over 5 ms (the timer waits 4 ms at least) and every frame's start until a few frames after the
      // rows were drawn, in ms after the click.
      const events = [];
      let tracing = trace, lastTick = performance.now();
      const tick = () => {
        const now = performance.now();
        if (now - lastTick > 5) events.push(`task ${(lastTick - started).toFixed(0)}+${(now - lastTick).toFixed(0)}`);
        lastTick = now;
        if (tracing) setTimeout(tick, 1);
      };
      const frames = () => requestAnimationFrame(() => {
        events.push(`frame ${(performance.now() - started).toFixed(0)}`);
        if (tracing) frames();
      });
      if (trace) {
        setTimeout(tick, 1);
        frames();
      }
      let framed = 0;
      while (seen === 0 || framed < seen) framed = await frame();
      const painted = await frame();
      const longest = stopProbe();
      if (trace) {
        for (let k = 0; k < 6; k++) await frame();
        tracing = false;
        events.push(`script ended ${(scriptEnd - started).toFixed(0)}, rows ${(seen - started).toFixed(0)}`);
        R.timeline.push(events.join(' | '));
      }
      observer.disconnect();
      R.script.push(seen - started);
      R.layout.push(laidOut - seen);
      R.frame.push(framed - started);
      R.painted.push(painted - started);
      R.longest.push(longest);
    }
  })().then(() => { R.done = true; }, (e) => { R.error = String(e); R.done = true; });
)js";

const char* const first_row = "[aria-label='User list'] [data-nick]";

void measure(PageDriver& page, const char* what, const std::string& before, const std::string& click,
             const std::string& want) {
  const bool trace = std::getenv("KIVO_MEASURE_TIMELINE") != nullptr;
  const auto processes = ScenarioWindow::shared().program_processes();
  std::vector<long long> cpu_before;
  for (const auto& process : processes) cpu_before.push_back(process_stat(process.first).cpu_ticks);
  page.run(std::string(longest_task_probe) + loop_script, {json::value(rounds), json::value(before), json::value(click), json::value(want), json::value(trace)});
  const json::object result =
      page.wait_until(std::string(what) + " measured", "window.__paneRun.done && window.__paneRun",
                      "JSON.stringify(window.__paneRun)", {}, std::chrono::minutes(5))
          .as_object();
  if (!result.at("error").is_null()) throw ScenarioFailure(std::string(result.at("error").as_string()));
  const auto sorted = [&](const char* key) {
    std::vector<double> values;
    for (const auto& v : result.at(key).as_array()) values.push_back(v.to_number<double>());
    std::sort(values.begin(), values.end());
    return values;
  };
  const auto script = sorted("script");
  const auto layout = sorted("layout");
  const auto framed = sorted("frame");
  const auto painted = sorted("painted");
  const auto line = [](const char* name, const std::vector<double>& values) {
    std::printf("    %-30s p50 %6.1f ms  max %6.1f ms\n", name, values[values.size() / 2], values.back());
  };
  std::printf("  %s (%d times):\n", what, rounds);
  // Each process's CPU time over a round of both clicks: the work done whatever the waits on a
  // loaded machine.
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (std::size_t i = 0; i < processes.size(); ++i)
    std::printf("    CPU a round, %-17s %6.1f ms\n", processes[i].second.c_str(),
                static_cast<double>(process_stat(processes[i].first).cpu_ticks - cpu_before[i]) * tick_ms / rounds);
  line("click -> rows in the page", script);
  line("their style and layout", layout);
  line("click -> the next frame", framed);
  line("click -> that frame drawn", painted);
  line("the page's longest task", sorted("longest"));
  if (trace)
    for (const auto& t : result.at("timeline").as_array()) std::printf("      %s\n", std::string(t.as_string()).c_str());
}

int run_members() {
  auto& window = ScenarioWindow::shared();
  auto& page = window.page();
  const std::string me = "measurer";
  std::vector<std::string> members = {"alan", "@alice"};
  for (int i = 0; static_cast<int>(members.size()) < member_count - 1; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%smember%05d", i % 40 == 0 ? "+" : "", i);
    members.emplace_back(name);
  }
  FakeIrcServer server({.expect_timeout = std::chrono::seconds(60)});
  server.add_connection(then(then(fake_welcome(me, "", "PREFIX=(ov)@+ CHANTYPES=#"), fake_join(me, "#big", members)), {stall()}));
  window.connect({"Crowd", server.port(), me, {"#big"}});
  page.reload();
  page.open_conversation("#big");
  page.wait_for(css("[data-nick='alice']"), std::chrono::seconds(60));

  // Like every measure, the window draws as a person's does (in software, not composited for the
  // driver's pictures).
  std::printf("a channel of %d members:\n", member_count);
  measure(page, "opened from the server's view", "Crowd", "#big", first_row);
  page.click(button("Hide user list"));
  page.wait_gone(css(first_row));
  measure(page, "the same with the member pane hidden (rows: the message field of #big)", "Crowd", "#big",
          "textarea[aria-label='Message #big']");
  page.click(button("Show user list"));
  page.wait_for(css(first_row));
  measure(page, "the pane shown with its toggle in the open channel", "Hide user list", "Show user list", first_row);
  return 0;
}

}  // namespace

int measure_members() { return run_members(); }

}  // namespace kivo_scenarios
