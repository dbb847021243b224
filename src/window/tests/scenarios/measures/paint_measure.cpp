/*
 * Measures what redrawing a part of the window costs, by changing the colour of nearly transparent
 * overlays and timing how long the page is held up. run_paint takes the named parts one after
 * another: it starts the script, which carries on by itself across frames, polls window.__paintRun
 * until done is set, then prints the spread of the waits beside the web process's CPU time. The
 * overlays are removed at the end of each run, so the next part starts without them.
 */
#include "paint_measure.hpp"

#include "longest_task_probe.hpp"
#include "../harness/process_stat.hpp"
#include "../harness/scenario_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kivo_scenarios {
namespace {

// Odd, so the median is a real middle value: index 15 / 2 = 7 has seven waits on either side.
constexpr int repaints = 15;

// One overlay (two for the corners) is laid over the part, left to settle, then its colour
// changed `count` times, three frames apart; each time the longest wait of a 1 ms timer over the
// next three frames is noted.
constexpr const char* repaint_script = R"js(
  const [part, count] = arguments;
  const R = window.__paintRun = { done: false, error: null, longest: [] };
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const w = innerWidth, h = innerHeight;
  const boxes = {
    'whole window': [[0, 0, w, h]],
    'left half': [[0, 0, w / 2, h]],
    'top half': [[0, 0, w, h / 2]],
    'strip across, 60 px': [[0, h / 2, w, 60]],
    'column down, 80 px': [[w / 2, 0, 80, h]],
    'square, 200 px': [[w / 2, h / 2, 200, 200]],
    'two corner squares, 100 px': [[0, 0, 100, 100], [w - 100, h - 100, 100, 100]],
    'two corner squares, 400 px': [[0, 0, 400, 400], [w - 400, h - 400, 400, 400]],
    // A conversation switch drawn in two frames: the middle and right columns under the title bar,
    // then the title bar, two rows of the server list and the member column.
    'switch: columns under title': [[200, 36, w - 200, h - 36]],
    'switch: title, 2 rows, pane': [[0, 0, w, 36], [0, 90, 200, 24], [0, 140, 200, 24], [w - 200, 36, 200, h - 36]],
    'switch: title and 2 rows': [[0, 0, w, 36], [0, 90, 200, 24], [0, 140, 200, 24]],
  }[part];
  const overlays = boxes.map(([x, y, bw, bh]) => {
    const el = document.createElement('div');
    el.style.cssText = `position: fixed; left: ${x}px; top: ${y}px; width: ${bw}px; height: ${bh}px;
      pointer-events: none; z-index: 2147483647; background: rgba(0, 0, 0, 0.01)`;
    document.body.append(el);
    return el;
  });
  (async () => {
    for (let i = 0; i < 5; i++) await frame();
    for (let k = 0; k < count; k++) {
      for (const el of overlays) el.style.background = k % 2 ? 'rgba(0, 0, 0, 0.01)' : 'rgba(0, 0, 0, 0.02)';
      const stopProbe = startLongestTaskProbe();
      for (let i = 0; i < 3; i++) await frame();
      R.longest.push(stopProbe());
    }
  })().then(() => { R.done = true; }, (e) => { R.error = String(e); R.done = true; })
      .finally(() => overlays.forEach((el) => el.remove()));
)js";

int run_paint() {
  auto& window = ScenarioWindow::shared();
  auto& page = window.page();
  pid_t web = 0;
  // The prefix has 15 characters, the length to which Linux cuts a process's name, so it matches
  // both the cut and the full name. Without a match web stays 0 and the CPU column shows 0.
  for (const auto& process : window.program_processes())
    if (process.second.starts_with("WebKitWebProces")) web = process.first;
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("one frame's drawing, by the part of the window it changes (%d repaints each):\n", repaints);
  // Each label is also the key of its boxes in the script and must match it to the letter, or the
  // lookup finds no boxes to lay out.
  for (const char* part : {"whole window", "left half", "top half", "strip across, 60 px", "column down, 80 px",
                           "square, 200 px", "two corner squares, 100 px", "two corner squares, 400 px",
                           "switch: columns under title", "switch: title, 2 rows, pane", "switch: title and 2 rows"}) {
    const long long cpu_before = web == 0 ? 0 : process_stat(web).cpu_ticks;
    // The overlays start at opacity 0.01 and the first change sets 0.02, so the first of the
    // repaints alters the colour too.
    page.run(std::string(longest_task_probe) + repaint_script, {json::value(part), json::value(repaints)});
    // A failure inside the script's frame loop sets done as well, so the wait ends then and the
    // error is thrown below, before the incomplete list of waits is used.
    const json::object result = page.wait_until(std::string(part) + " repainted", "window.__paintRun.done && window.__paintRun",
                                                "JSON.stringify(window.__paintRun)", {}, std::chrono::minutes(2))
                                    .as_object();
    if (!result.at("error").is_null()) throw ScenarioFailure(std::string(result.at("error").as_string()));
    std::vector<double> longest;
    for (const auto& v : result.at("longest").as_array()) longest.push_back(v.to_number<double>());
    std::sort(longest.begin(), longest.end());
    // The difference spans the whole run, the five settling frames included, shared out over the
    // repaints: at 100 ticks a second, 30 ticks are 300 ms, or 20 ms a repaint.
    const double cpu = web == 0 ? 0 : static_cast<double>(process_stat(web).cpu_ticks - cpu_before) * tick_ms / repaints;
    std::printf("  %-28s longest task p50 %5.1f ms  min %5.1f ms  max %5.1f ms   web process CPU a repaint %5.1f ms\n",
                part, longest[longest.size() / 2], longest.front(), longest.back(), cpu);
  }
  return 0;
}

}  // namespace

int measure_paint() { return run_paint(); }

}  // namespace kivo_scenarios
