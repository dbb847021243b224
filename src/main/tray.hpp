#pragma once
// The tray icon "main" with its two-item menu, shown while the keep-running setting is on, and
// the application-wide handler of its menu.

#include "base/result.hpp"
#include "main/shell_ports.hpp"

#include <string_view>

namespace kivo_desktop {

inline constexpr std::string_view tray_id = "main";
inline constexpr std::string_view tray_show_id = "tray-show";
inline constexpr std::string_view tray_quit_id = "tray-quit";

// The icon the framework is asked to build.
[[nodiscard]] TrayIconSpec tray_icon_spec(const AppInfo& info);

// Makes the icon exist when `enabled`, and not exist otherwise. Building it twice never
// happens; the framework's build error is answered.
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> sync_tray(const ShellPorts& shell, const AppInfo& info,
                                                                      bool enabled);

// Whether closing the window has to end the program rather than hide it, asked anew each time:
// while keep-running is on, whether no tray on the desktop shows the icon right now (a tray may
// have come or gone since the icon was built); otherwise `missing_flag`, as start-up and the
// last settings save left it.
[[nodiscard]] bool tray_missing_now(const ShellPorts& shell, bool keep_running, bool missing_flag);

// Shows, un-minimises and focuses the window "main" when it exists: the tray's "tray-show", and
// what a second start of kivo on the same profile asks of the running one.
void bring_window_forward(const ShellPorts& shell);

// "tray-show": shows, un-minimises and focuses the window "main" when it exists.
// "tray-quit": `request_quit`. Any other id is ignored. Ids compare exactly.
void handle_tray_menu(const ShellPorts& shell, std::string_view item_id);

}  // namespace kivo_desktop
