#pragma once
// Desktop notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus).

#include "base/result.hpp"

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

namespace kivo_desktop::window {

// What became of one notification: shown, or the service's reason (a sentence) why not.
using NotificationShown = std::function<void(kivo_core::Result<void, kivo_core::TextError>)>;

// Asks the service to show one notification and returns without waiting for it: a desktop busy
// drawing may take a while to answer, and a burst of messages asks for many. `shown` is called
// once with the outcome, from the calling thread's main context. `sound` names a sound from the
// desktop's sound theme. The title goes as plain text; the body as well, escaped where the service
// says it reads markup in bodies (asked once per bus, without waiting either).
void show_notification(const std::string& title, const std::string& body, const std::optional<std::string>& sound,
                       NotificationShown shown);
// The same through `bus` (a bus of the caller's own).
void show_notification_on(GDBusConnection* bus, const std::string& title, const std::string& body,
                          const std::optional<std::string>& sound, NotificationShown shown);

}  // namespace kivo_desktop::window
