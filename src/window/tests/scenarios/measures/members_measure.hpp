#pragma once
// A figure for the report, run by hand (never a test): `kivo_page_scenarios --measure-members`
// joins a channel of 5 000 members on a scripted server and prints, on the page's Performance API
// clock, for 25 clicks each: the time from the click until the member pane's first row is in the
// page (the page's script work), the style and layout that then remain, the time until the next
// frame starts and until it is drawn, and the page's longest task meanwhile. Measured are opening
// the channel from the server's view in the sidebar, the same with the member pane hidden (for
// comparison: then until the channel's message field is in the page), and showing the pane with
// its toggle while the channel is open. The window draws in software, as it does for a person.
// With KIVO_MEASURE_TIMELINE set, each round also prints its tasks over 5 ms and its frames' starts
// (ms after the click) and when the click's script ended: which frames draw what of a switch.

namespace kivo_scenarios {

int measure_members();

}  // namespace kivo_scenarios
