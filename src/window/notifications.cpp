#include "window/notifications.hpp"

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
    std::string text = "The notification could not be shown";
    if (error != nullptr) {
      text.append(": ").append(error->message);
      g_error_free(error);
    }
    text.push_back('.');
    return kivo_core::TextError::of(std::move(text));
  }
  return {};
}

}  // namespace kivo_desktop::window
