#pragma once
// Whether the desktop has a tray to show an icon in. The indicator library builds its icon
// whether or not anything shows it: it hands the icon to a status-notifier host through the
// watcher on the session bus, and without a watcher falls back to a system tray on the X display.
// With neither there, the icon is built and never seen.

#include "base/result.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

namespace kivo_desktop::window {

// Success when a status-notifier host is registered with the watcher on `bus`, or a system tray
// owns its selection on `display`'s screen; otherwise the reason. `bus` may be null (no session
// bus) and `display` null or not an X display. The bus is asked with a short time limit and
// starts nothing on demand.
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> desktop_tray(GDBusConnection* bus, GdkDisplay* display);

}  // namespace kivo_desktop::window
