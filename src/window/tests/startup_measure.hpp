#pragma once
// The start-up measure (run by hand through scripts/measure-window, never as a test): the whole
// program started in a child process on the compiled-in page, with the time each step of its
// start-up was reached, from the process's start to a usable window.

#include <string>

namespace kivo_window_testing {

struct StartupMeasure {
  int runs = 3;
  // Servers and conversations of each put into the profile before every run; 0: a fresh profile.
  int servers = 0;
  int conversations = 0;
};

// Reads "--runs=N" and "--servers=SxC" from the arguments after "--measure".
StartupMeasure startup_measure_from(int argc, char** argv);

// Runs the child `runs` times on a fresh (or prepared) profile and prints one row per step and
// one column per run, then the window's own figures. Needs the X server and the private home.
int measure_startup(const StartupMeasure& measure);

// The child's side ("--child=startup"): runs the program, prints "step ms" lines, then quits.
int run_startup_child(int argc, char** argv);

}  // namespace kivo_window_testing
