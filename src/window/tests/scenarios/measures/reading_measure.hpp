#pragma once
// A figure for the report, run by hand (never a test): `kivo_page_scenarios --measure-reading`
// shows a channel of a loopback server (flood_server.hpp) at its end while 20 lines a second come
// for 30 s, and prints the web process's processor time a line; then the person scrolls up with
// the mouse wheel and reads while 3 000 lines come at 100 a second, goes back to the end with
// "Jump to latest", and the same 30 s at the end are measured again. The two figures tell whether
// a long read leaves the log costlier to follow than before it.

namespace kivo_scenarios {

int measure_reading();

}  // namespace kivo_scenarios
