#pragma once
// Ending the process: the page's `quit_app`, and the tray's quit sequence that lets the page
// save its drafts first and forces the exit a little later. No IRC QUIT is sent on any path.

#include "main/shell_ports.hpp"

#include <chrono>

namespace kivo_desktop {

// How long the tray's quit waits for the page before it exits anyway.
inline constexpr std::chrono::seconds quit_grace{3};

// Asks the framework to end the application with exit code 0.
void quit_app(const ShellPorts& shell);

// Sends "quit-requested" (payload null) to the window "main". When that cannot be delivered the
// application exits at once; otherwise the quit timer exits it after `quit_grace`.
void request_quit(const ShellPorts& shell);

// The default quit timer: a plain thread that sleeps `delay` and then exits with code 0. A
// thread that cannot be started ends the process with "failed to spawn thread".
void exit_later_on_thread(Exit& exit, std::chrono::milliseconds delay);

}  // namespace kivo_desktop
