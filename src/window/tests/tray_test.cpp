// Whether the desktop has a tray to show the icon in: a status-notifier host registered with
// the watcher on the session bus, or a system tray owning its selection on the X display.

#include "harness.hpp"
#include "tray_watcher.hpp"

#include "testing/session_bus.hpp"
#include "window/tray_presence.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kivo_window_testing {
namespace {

using kivo_desktop::window::desktop_tray;

GDBusConnection* connect_to(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A window of this process that owns the system-tray selection of screen 0 while it exists, as
// a panel with a system tray does.
GtkWidget* own_system_tray() {
  GtkWidget* owner = gtk_invisible_new();
  gtk_widget_realize(owner);
  gdk_selection_owner_set_for_display(gdk_display_get_default(), gtk_widget_get_window(owner),
                                      gdk_atom_intern_static_string("_NET_SYSTEM_TRAY_S0"), GDK_CURRENT_TIME, FALSE);
  return owner;
}

TEST(TrayPresence, ATrayIsThereWithARegisteredHostOrASystemTray) {
  struct Case {
    const char* name;
    bool watcher;
    bool host;
    bool system_tray;
    bool there;
  };
  for (const Case& c : {Case{"nothing", false, false, false, false}, Case{"a watcher without a host", true, false, false, false},
                        Case{"a watcher with a host", true, true, false, true},
                        Case{"a system tray on the display", false, false, true, true}}) {
    SCOPED_TRACE(c.name);
    kivo_testing::PrivateSessionBus bus;
    std::optional<FakeTrayWatcher> watcher;
    if (c.watcher) {
      watcher.emplace(bus.address(), c.host);
      ASSERT_TRUE(watcher->serving()) << watcher->failure();
    }
    GtkWidget* system_tray = c.system_tray ? own_system_tray() : nullptr;
    GDBusConnection* connection = connect_to(bus.address());
    ASSERT_NE(connection, nullptr);

    const auto tray = desktop_tray(connection, gdk_display_get_default());
    EXPECT_EQ(static_cast<bool>(tray), c.there);
    if (!tray) {
      EXPECT_EQ(tray.error().text, "no status-notifier host on the session bus and no system tray on the display");
    }
    g_object_unref(connection);
    if (system_tray != nullptr) gtk_widget_destroy(system_tray);
  }
  // No session bus at all, and no display to look at.
  EXPECT_FALSE(desktop_tray(nullptr, nullptr));
}

}  // namespace
}  // namespace kivo_window_testing
