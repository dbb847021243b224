#pragma once
// Figures for the report, run by hand (never tests), against a loopback server that floods
// (flood_server.hpp), in the real window on the page's Performance API clock:
//
// `kivo_page_scenarios --measure-flood` floods 100 000 lines into the shown channel and prints
//   the feed: the round trip of each full 256-item `next_events` read (call posted to answer
//     applied, broken down into its legs: to the shell, through the back end, to the engine, to
//     the page, the page's parse and its apply), the lines per second the page followed live, how
//     many it saw live and how often it had to resync; with KIVO_FLOOD_RATE=<lines per second>
//     the server paces the flood at that rate;
//   the window: how long a key typed during the flood takes to show in the message field, and
//     the longest gap between two frames;
//   how long after the back end stored the last line the log shows it, and the web process's
//     largest resident memory;
//   the processor time of the web process and of the program's own process until then.
// `kivo_page_scenarios --measure-log` floods the same 100 000 lines, then prints the page's work
//   for one line appended to that shown conversation, and the time from a click on it in the
//   sidebar to its last row painted, both while the page holds its lines and after the page
//   started afresh (it then loads saved history).

namespace kivo_scenarios {

int measure_flood();
int measure_log();

}  // namespace kivo_scenarios
