#pragma once
// A figure for the report, run by hand (never a test): `kivo_page_scenarios --measure-memory`
// prints the memory of each of the real window's processes (RSS, PSS, anonymous) idle on a
// fresh profile, then with one connected server whose channel holds 10 000 lines in the log.
// The window runs as the scenarios run it (`--automation`, under WebKitWebDriver).
//
// `kivo_page_scenarios --measure-growth` floods 100 000 lines at 250 a second from a loopback
// server (flood_server.hpp): the first half into the shown channel, the second half into a joined
// channel that is not shown; then it waits a minute idle. Every 10 s it prints the web process's
// memory (RSS, anonymous) beside the lines written so far, so one sees whether the page gives
// each line a lasting place or levels off. KIVO_GROWTH_LINES and KIVO_GROWTH_RATE change the
// number of lines and their rate; KIVO_GROWTH_MONITOR=1 opens the Channel Monitor view first, which
// then gathers every line of both channels too.

namespace kivo_scenarios {

class ScenarioWindow;

// Throws ScenarioFailure (or another exception) when a step fails.
void measure_memory();
void measure_growth();

// The resident memory of the page's web processes together, in KiB.
long page_rss_kib(ScenarioWindow& window);
// A count from the environment, or `fallback` when it is unset or not a positive number.
double from_environment(const char* name, double fallback);

}  // namespace kivo_scenarios
