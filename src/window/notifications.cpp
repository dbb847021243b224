#include "window/notifications.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

namespace kivo_desktop::window {

kivo_core::Result<void, kivo_core::TextError> show_notification(const std::string& title, const std::string& body,
                                                                const std::optional<std::string>& sound) {
  if (!notify_is_initted() && !notify_init("kivo")) {
    return kivo_core::TextError::of("The desktop notification service is unavailable.");
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (sound) notify_notification_set_hint_string(notification, "sound-name", sound->c_str());
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (!shown) {
    // The page puts its own lead-in before this text, so it is the service's reason alone,
    // without the bus's name for the error.
    if (error != nullptr) g_dbus_error_strip_remote_error(error);
    std::string text = error != nullptr && error->message[0] != '\0' ? error->message : "The notification service refused it";
    if (error != nullptr) g_error_free(error);
    if (text.back() != '.') text.push_back('.');
    return kivo_core::TextError::of(std::move(text));
  }
  return {};
}

}  // namespace kivo_desktop::window
