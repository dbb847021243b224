#pragma once
// The framework operations the page may call beside the program's own commands: exactly these
// 21, every other one is refused.

#include <array>
#include <string>
#include <string_view>

namespace kivo_desktop::window {

inline constexpr std::array<std::string_view, 21> permitted_operations = {
    // the window
    "window.close", "window.destroy", "window.hide", "window.minimize", "window.is_fullscreen",
    "window.set_fullscreen", "window.set_theme", "window.start_dragging", "window.toggle_maximize",
    // events
    "event.listen", "event.unlisten",
    // notifications
    "notification.is_permission_granted", "notification.request_permission", "notification.notify",
    // links (http and https only)
    "opener.open_url",
    // start at log-in
    "autostart.enable", "autostart.disable", "autostart.is_enabled",
    // updates
    "updater.check", "updater.download_and_install",
    // the process
    "process.restart"};

[[nodiscard]] bool is_permitted_operation(std::string_view name);

// What the page gets for any other operation.
[[nodiscard]] std::string operation_refused(std::string_view name);

// The event the window sends the page when the user asks to close it; the page's handler may
// prevent the close, otherwise the window is destroyed.
inline constexpr std::string_view close_requested_event = "window-close-requested";

}  // namespace kivo_desktop::window
