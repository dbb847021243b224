/*
 * Ends the application either at once or after a grace period that starts once the page has been
 * sent the quit event.
 */
#include "main/quit.hpp"

#include "base/fatal.hpp"

#include <system_error>
#include <thread>

namespace kivo_desktop {

void quit_app(const ShellPorts& shell) { shell.exit->exit(0); }

void request_quit(const ShellPorts& shell) {
  if (!shell.events->emit_to("main", "quit-requested", "null")) {
    shell.exit->exit(0);
    return;
  }
  const auto start = shell.exit_later != nullptr ? shell.exit_later : exit_later_on_thread;
  start(*shell.exit, quit_grace);
}

void exit_later_on_thread(Exit& exit, std::chrono::milliseconds delay) {
  try {
    // exit is captured by reference in a detached thread, so it must outlive the delay.
    std::thread([&exit, delay] {
      std::this_thread::sleep_for(delay);
      exit.exit(0);
    }).detach();
  } catch (const std::system_error&) {
    kivo_core::fatal("failed to spawn thread");
  }
}

}  // namespace kivo_desktop
