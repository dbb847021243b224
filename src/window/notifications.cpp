#include "window/notifications.hpp"

#include <unistd.h>

#include <memory>
#include <utility>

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

}  // namespace

void show_notification_on(GDBusConnection* bus, const std::string& title, const std::string& body,
                          const std::optional<std::string>& sound, NotificationShown shown) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  if (sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(valid_text(*sound).c_str()));
  // Application name, no notification to replace, no icon, summary, body, no actions, the hints,
  // and the service's own expiry.
  GVariant* arguments = g_variant_new("(susss@asa{sv}i)", "kivo", 0U, "", valid_text(title).c_str(),
                                      valid_text(body).c_str(), g_variant_new_strv(nullptr, 0), &hints, -1);
  auto pending = std::make_unique<NotificationShown>(std::move(shown));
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
