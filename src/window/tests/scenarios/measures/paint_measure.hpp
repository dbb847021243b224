#pragma once
// A figure for the report, run by hand (never a test): `kivo_page_scenarios --measure-paint`
// prints what the engine's drawing of one frame costs the page, by the part of the window that
// frame changes: the whole window, half of it, a strip across it, a column down it, a small
// square, and two squares in opposite corners. Each is repainted 15 times by a change of an
// almost transparent overlay (no script, style or layout to speak of), and noted are the page's
// longest task meanwhile (the longest wait of a 1 ms timer) and the web process's CPU time per
// repaint (its settling shared out among them). Any change of the window costs at least what its
// part costs here; the engine draws the box around all of a frame's changes when they fill
// enough of it. With KIVO_MEASURE_ACCELERATED set, the engine composites with GL instead.

namespace kivo_scenarios {

int measure_paint();

}  // namespace kivo_scenarios
