#pragma once
// Figures for the report, run by hand (never tests): the window under everyday heavy traffic from
// a loopback server (flood_server.hpp), in the real window on the page's Performance API clock.
// Each prints the longest gap between two frames and the page's longest task (the longest wait of
// a 1 ms timer the page sets again and again) and, with KIVO_MEASURE_TIMELINE set, each task of
// the page over 50 ms with the answers (command, size) it took up.
//
// `kivo_page_scenarios --measure-burst`: 120 CTCP requests and 500 private notices from 100
//   senders the page has not seen, within 2 s, while a quiet channel is shown; then how many
//   conversations the sidebar lists.
// `kivo_page_scenarios --measure-channels`: 200 channels joined at the start, then 50 lines a
//   second spread over them for 10 s while one of them is shown; also the time from a line
//   written by the server to its channel's unread mark painted in the sidebar, for the first
//   line into each channel.
// `kivo_page_scenarios --measure-opening`: a click on a private conversation of 1 000 stored
//   lines that the page has not opened since it started, until its last row is painted; and a
//   click on the entries that open the Connect, Join, Settings and server-form dialogs, until
//   the dialog is painted.

namespace kivo_scenarios {

int measure_burst();
int measure_channels();
int measure_opening();

}  // namespace kivo_scenarios
