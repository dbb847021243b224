#pragma once
// A figure for the report, run by hand (never a test): `kivo_page_scenarios --measure-idle`
// connects five servers, each with a channel open in the page, lets the window settle, then
// prints the processor time the program's processes (kivo and the web engine's) used over a
// minute in which nothing arrives, as a share of one core.

namespace kivo_scenarios {

// Throws ScenarioFailure (or another exception) when a step fails.
void measure_idle();

}  // namespace kivo_scenarios
