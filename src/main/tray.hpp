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

// "tray-show": shows, un-minimises and focuses the window "main" when it exists.
// "tray-quit": `request_quit`. Any other id is ignored. Ids compare exactly.
void handle_tray_menu(const ShellPorts& shell, std::string_view item_id);

}  // namespace kivo_desktop
