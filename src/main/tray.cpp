/*
 * Turns the keep-running setting into a tray icon, and menu choices back into window or quit
 * actions, all through `ShellPorts`. `handle_tray_menu` compares against the same id constants
 * that `tray_icon_spec` puts into the menu. No state is kept here: whether the icon exists or
 * shows is asked on each call.
 */
#include "main/tray.hpp"

#include "main/quit.hpp"

#include <string>

namespace kivo_desktop {

TrayIconSpec tray_icon_spec(const AppInfo& info) {
  TrayIconSpec spec;
  spec.id = std::string(tray_id);
  spec.tooltip = "kivo";
  spec.items[0] = TrayMenuItem{std::string(tray_show_id), "Show kivo", true};
  spec.items[1] = TrayMenuItem{std::string(tray_quit_id), "Quit kivo", true};
  spec.with_icon = info.has_window_icon;
  return spec;
}

kivo_core::Result<void, kivo_core::TextError> sync_tray(const ShellPorts& shell, const AppInfo& info, bool enabled) {
  // Acts only when wish and state differ; enabled with an icon, or disabled without one, falls
  // through to success.
  const bool exists = shell.tray->has_icon(tray_id);
  if (enabled && !exists) return shell.tray->build_icon(tray_icon_spec(info));
  if (!enabled && exists) shell.tray->remove_icon(tray_id);
  return {};
}

bool tray_missing_now(const ShellPorts& shell, bool keep_running, bool missing_flag) {
  if (!keep_running) return missing_flag;
  return !shell.tray->icon_shown(tray_id);
}

void bring_window_forward(const ShellPorts& shell) {
  if (Window* window = shell.windows->window("main")) {
    window->show();
    window->unminimize();
    window->set_focus();
  }
}

void handle_tray_menu(const ShellPorts& shell, std::string_view item_id) {
  if (item_id == tray_show_id) {
    bring_window_forward(shell);
  } else if (item_id == tray_quit_id) {
    request_quit(shell);
  }
}

}  // namespace kivo_desktop
