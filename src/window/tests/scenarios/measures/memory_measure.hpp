#pragma once
// A figure for the report, run by hand (never a test): `kivo_page_scenarios --measure-memory`
// prints the memory of each of the real window's processes (RSS, PSS, anonymous) idle on a
// fresh profile, then with one connected server whose channel holds 10 000 lines in the log.
// The window runs as the scenarios run it (`--automation`, under WebKitWebDriver).

namespace kivo_scenarios {

// Throws ScenarioFailure (or another exception) when a step fails.
void measure_memory();

}  // namespace kivo_scenarios
