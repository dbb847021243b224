#pragma once
// The setup routine: runs once on the GUI thread when the event loop is ready and the window
// "main" exists. It opens the profile, builds the shared state and shows the tray icon when the
// keep-running setting is on.

#include "base/result.hpp"
#include "main/shell_ports.hpp"

#include <memory>
#include <string>

namespace kivo_desktop {

struct App;

// In order: the data folder (created private) and its "profile.db"; the credential service
// name; the live settings at their defaults; the login name; the store, seeded for a new
// profile, whose stored general settings become the live ones (the defaults when unreadable).
// A profile that needs a schema upgrade leaves the store slot empty; any other failure fails
// the routine. Then the shared state, and the tray: when the icon cannot be shown (it cannot be
// built, or no tray on the desktop is there to show it), one line
// "kivo: the tray icon could not be shown: {}" goes to standard error and `tray_missing` is
// set; start-up goes on.
//
// The window layer routes the framework's menu events to `handle_tray_menu` (main/tray.hpp).
[[nodiscard]] kivo_core::Result<std::unique_ptr<App>, kivo_core::TextError> setup_app(AppInfo info, ShellPorts shell);

// What start-up ends with when the setup routine fails:
// "Failed to setup app: error encountered during setup hook: {}".
[[nodiscard]] std::string setup_failure_text(const kivo_core::TextError& error);

}  // namespace kivo_desktop
