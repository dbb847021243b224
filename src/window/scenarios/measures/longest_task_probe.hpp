#pragma once
// A piece of page script for the measures that note the page's longest task: it defines
// `startLongestTaskProbe()`, which starts a 1 ms timer that notes its longest wait (the page's
// longest task meanwhile: script, style, layout or drawing) and answers a function that stops the
// timer and answers that wait in milliseconds. A measure's script is appended to it.

namespace kivo_scenarios {

inline constexpr const char* longest_task_probe = R"js(
  const startLongestTaskProbe = () => {
    let longest = 0, last = performance.now(), probing = true;
    const probe = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (probing) setTimeout(probe, 1);
    };
    setTimeout(probe, 1);
    return () => {
      probing = false;
      return longest;
    };
  };
)js";

}  // namespace kivo_scenarios
