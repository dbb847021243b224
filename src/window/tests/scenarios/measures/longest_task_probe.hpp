#pragma once
// A piece of page script for the measures that note the page's longest task: it defines
// `startLongestTaskProbe()`, which starts a 1 ms timer that notes its longest wait (the page's
// longest task meanwhile: script, style, layout or drawing) and answers a function that stops the
// timer and answers that wait in milliseconds; the function's `over(ms)` answers how many waits
// were longer than `ms`, and its `waits` holds each wait over 20 ms as [its end, its length].
// A measure's script is appended to it.

namespace kivo_scenarios {

inline constexpr const char* longest_task_probe = R"js(
  const startLongestTaskProbe = () => {
    let longest = 0, last = performance.now(), probing = true;
    const waits = [];
    const probe = () => {
      const now = performance.now();
      const wait = now - last;
      longest = Math.max(longest, wait);
      if (wait > 20) waits.push([now, wait]);
      last = now;
      if (probing) setTimeout(probe, 1);
    };
    setTimeout(probe, 1);
    const stop = () => {
      probing = false;
      return longest;
    };
    stop.over = (ms) => waits.filter((wait) => wait[1] > ms).length;
    stop.waits = waits;
    return stop;
  };
)js";

}  // namespace kivo_scenarios
