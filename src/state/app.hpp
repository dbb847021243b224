#pragma once
// The shared state every command reaches: what the setup routine registers (the profile,
// `Sessions`, `Launched`, `Views`, `TrayMissing`, in that order), the framework's side of the
// shell, and the runtime that runs asynchronous commands.

#include "main/shell_ports.hpp"
#include "profile/profile.hpp"
#include "state/sessions.hpp"
#include "state/views.hpp"

#include <atomic>
#include <memory>

namespace kivo_desktop {

class Runtime;

struct App {
  App(AppInfo info, ShellPorts shell, std::unique_ptr<Profile> profile)
      : info(std::move(info)), shell(shell), profile(std::move(profile)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppInfo info;
  ShellPorts shell;
  std::unique_ptr<Profile> profile;
  Sessions sessions;
  std::atomic<bool> launched{false};  // `autoconnect` has run in this process
  Views views;
  std::atomic<bool> tray_missing{false};  // the tray icon could not be shown at start
  Runtime* runtime = nullptr;  // runs the asynchronous commands; set by the window layer
};

}  // namespace kivo_desktop
