#pragma once
// A figure for the report, run by hand (never a test): `kivo_page_scenarios --measure-reading`
// shows a channel of a loopback server (flood_server.hpp) at its end while 20 lines a second come
// for 30 s, and prints the web process's processor time a line; then the person scrolls up with
// the mouse wheel and reads while 3 000 lines come at 100 a second, goes back to the end with
// "Jump to latest", and the same 30 s at the end are measured again. The two figures tell whether
// a long read leaves the log costlier to follow than before it.

namespace kivo_scenarios {

int measure_reading();

// `kivo_page_scenarios --measure-long-read`: a channel of a loopback server that gets 50 lines a
// second, shown at its end for 3 minutes, then read scrolled up (ten wheel notches) for 30
// minutes, then at its end again ("Jump to latest") for 2 minutes, the lines coming all along. It
// prints the web process's memory through each stretch (its peak and last value), its processor
// time a line over each stretch's last minute, and the rows the log renders at the end and at the
// read's end. KIVO_LONG_READ_RATE, KIVO_LONG_READ_END_MINUTES, KIVO_LONG_READ_MINUTES and
// KIVO_LONG_READ_AFTER_MINUTES change the rate and the three lengths (minutes, fractions allowed).
int measure_long_read();

}  // namespace kivo_scenarios
