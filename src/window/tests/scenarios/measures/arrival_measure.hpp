#pragma once
// A figure for the report, run by hand (never a test): `kivo_page_scenarios --measure-arrival`
// prints how long a message takes from the other client's send to its row in the real window's
// log (p50, p99, max over 200 messages, one at a time), read from the page's Performance API.

namespace kivo_scenarios {

// Throws ScenarioFailure (or another exception) when a step fails.
void measure_arrival();

}  // namespace kivo_scenarios
