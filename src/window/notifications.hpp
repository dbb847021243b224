#pragma once
// Desktop notifications through the desktop's notification service.

#include "base/result.hpp"

#include <optional>
#include <string>

namespace kivo_desktop::window {

// Shows one notification; `sound` names a sound from the desktop's sound theme.
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> show_notification(const std::string& title,
                                                                              const std::string& body,
                                                                              const std::optional<std::string>& sound);

}  // namespace kivo_desktop::window
