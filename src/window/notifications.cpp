#include "window/notifications.hpp"

#include <unistd.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo_desktop::window {

namespace {

// Valid UTF-8, as the bus requires of its texts.
std::string valid_text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

// The service's reason alone: the page puts its own lead-in before it, so it carries neither
// that nor the bus's name for the error.
kivo_core::TextError refusal(GError* error) {
  if (error != nullptr) g_dbus_error_strip_remote_error(error);
  std::string text = error != nullptr && error->message[0] != '\0' ? error->message : "The notification service refused it";
  if (text.back() != '.') text.push_back('.');
  return kivo_core::TextError::of(std::move(text));
}

// The body as plain text to a service that reads markup in it: the texts come from other people,
// and what they wrote must show as written, never as bold, a link or an image of their choosing.
// Quotes stay as they are: they mean nothing outside a tag, and not every service reads the
// entities that g_markup_escape_text makes of them.
std::string escaped_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Notification {
  std::string title;
  std::string body;
  std::optional<std::string> sound;
  NotificationShown shown;
};

void notify(GDBusConnection* bus, Notification notification, bool body_markup) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  const auto& sound = notification.sound;
  if (sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(valid_text(*sound).c_str()));
  // The summary is plain text to every service; only the body may be read as markup.
  const std::string body = body_markup ? escaped_markup(valid_text(notification.body)) : valid_text(notification.body);
  // Application name, no notification to replace, no icon, summary, body, no actions, the hints,
  // and the service's own expiry.
  GVariant* arguments = g_variant_new("(susss@asa{sv}i)", "kivo", 0U, "", valid_text(notification.title).c_str(),
                                      body.c_str(), g_variant_new_strv(nullptr, 0), &hints, -1);
  auto pending = std::make_unique<NotificationShown>(std::move(notification.shown));
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<NotificationShown> done(static_cast<NotificationShown*>(data));
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer != nullptr) {
          g_variant_unref(answer);
          (*done)({});
          return;
        }
        auto refused = refusal(error);
        g_clear_error(&error);
        (*done)(std::move(refused));
      },
      pending.release());
}

// What the service on one bus can do, asked once per bus (GetCapabilities) and kept on the bus
// object. Notifications asked for while the question is out wait for its answer, in order. Every
// call comes from one thread, the window's GUI thread.
struct BusCapabilities {
  bool known = false;
  bool asking = false;
  bool body_markup = false;
  std::vector<Notification> waiting;
};

constexpr const char* capabilities_key = "kivo-notification-capabilities";

BusCapabilities& capabilities_of(GDBusConnection* bus) {
  auto* held = static_cast<BusCapabilities*>(g_object_get_data(G_OBJECT(bus), capabilities_key));
  if (held == nullptr) {
    held = new BusCapabilities;
    g_object_set_data_full(G_OBJECT(bus), capabilities_key, held,
                           +[](gpointer data) { delete static_cast<BusCapabilities*>(data); });
  }
  return *held;
}

void capabilities_answered(GObject* source, GAsyncResult* result, gpointer) {
  auto* bus = G_DBUS_CONNECTION(source);
  BusCapabilities& capabilities = capabilities_of(bus);
  GVariant* answer = g_dbus_connection_call_finish(bus, result, nullptr);
  capabilities.asking = false;
  if (answer != nullptr) {
    capabilities.known = true;
    GVariant* names = g_variant_get_child_value(answer, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) {
      if (std::string_view(name) == "body-markup") capabilities.body_markup = true;
    }
    g_variant_unref(names);
    g_variant_unref(answer);
  }
  // A service that would not say is asked again next time; meanwhile its body is escaped, since
  // it may read markup all the same.
  const bool markup = !capabilities.known || capabilities.body_markup;
  std::vector<Notification> waiting = std::exchange(capabilities.waiting, {});
  for (auto& notification : waiting) notify(bus, std::move(notification), markup);
}

}  // namespace

void show_notification_on(GDBusConnection* bus, const std::string& title, const std::string& body,
                          const std::optional<std::string>& sound, NotificationShown shown) {
  BusCapabilities& capabilities = capabilities_of(bus);
  Notification notification{title, body, sound, std::move(shown)};
  if (capabilities.known) return notify(bus, std::move(notification), capabilities.body_markup);
  capabilities.waiting.push_back(std::move(notification));
  if (capabilities.asking) return;
  capabilities.asking = true;
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, capabilities_answered, nullptr);
}

void show_notification(const std::string& title, const std::string& body, const std::optional<std::string>& sound,
                       NotificationShown shown) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    shown(kivo_core::TextError::of("The desktop notification service is unavailable."));
    return;
  }
  show_notification_on(bus, title, body, sound, std::move(shown));
  g_object_unref(bus);
}

}  // namespace kivo_desktop::window
