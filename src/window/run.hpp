#pragma once
// The process's life: the configuration, the CTCP version text, the window, the setup routine,
// the runtime and the event loop, to the exit code.

#include "window/app_config.hpp"
#include "window/web_shell.hpp"

#include <chrono>
#include <functional>
#include <string_view>

namespace kivo_desktop::window {

struct RunOptions {
  ConfigBuilder build_config = build_app_config;
  ShellOptions shell;
  // Called on the GUI thread once the setup routine has run, before the event loop starts.
  std::function<void(WebShell&, App&)> on_started;
  // Called on the GUI thread each time the page has finished loading.
  std::function<void(WebShell&, App&)> on_page_loaded;
  // Called on the GUI thread as start-up passes each of its steps ("configured", "toolkit ready",
  // "window created, page requested", "profile opened", "bridge connected"), for the start-up
  // measure.
  std::function<void(std::string_view step)> on_step;
  // How long a start whose profile is held waits for its holder to be reached or to let go,
  // before it says that the running kivo cannot be reached.
  std::chrono::milliseconds claim_patience{10000};
};

// Reads "--automation" from the arguments and nothing else of its own.
[[nodiscard]] RunOptions options_from_arguments(int argc, char** argv);

// Runs the program and answers its exit code: 0 for every quit, 101 when start-up fails before
// the event loop runs. A restart asked for by the page replaces the process with a new one.
[[nodiscard]] int run_kivo(int argc, char** argv, RunOptions options);

}  // namespace kivo_desktop::window
