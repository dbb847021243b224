/*
 * Answers whether anything on the desktop can show a tray icon, by asking two independent sources.
 * The session bus is asked first for a registered status-notifier host, and the X display is asked
 * for a system tray only when that gives no yes. A source that is absent or fails counts as a no,
 * so the caller gets an error only when both say no.
 */
#include "window/tray_presence.hpp"

#include <dlfcn.h>

#include <string>

// Last: the X headers define names (None, Bool, Status) that other headers use otherwise.
#include <gdk/gdkx.h>

namespace kivo_desktop::window {

namespace {

constexpr int bus_time_limit_ms = 500;

bool host_registered(GDBusConnection* bus) {
  if (bus == nullptr) return false;
  GError* error = nullptr;
  // This blocks the calling thread, for at most the time limit. A missing watcher, a timeout or a
  // reply of another type all end in the null branch.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_time_limit_ms, nullptr, &error);
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Get wraps the property in a variant of any type, so the type is checked before the boolean is
  // read.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

bool system_tray_on(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  // The X library is the toolkit's, already loaded for an X display; it is not linked here.
  using SelectionOwner = ::Window (*)(Display*, Atom);
  // Looked up once per process, and a null result is kept too. RTLD_NOLOAD yields a handle only if
  // the library is already in memory.
  static const SelectionOwner selection_owner = [] {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return x11 != nullptr ? reinterpret_cast<SelectionOwner>(dlsym(x11, "XGetSelectionOwner")) : nullptr;
  }();
  if (selection_owner == nullptr) return false;
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  // Each screen has its own selection; screen 0 gives "_NET_SYSTEM_TRAY_S0". A running tray owns
  // it, so no owner means no tray.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return selection_owner(gdk_x11_display_get_xdisplay(display), atom) != None;
}

}  // namespace

kivo_core::Result<void, kivo_core::TextError> desktop_tray(GDBusConnection* bus, GdkDisplay* display) {
  if (host_registered(bus) || system_tray_on(display)) return {};
  return kivo_core::TextError::of("no status-notifier host on the session bus and no system tray on the display");
}

}  // namespace kivo_desktop::window
