#pragma once
// What the page's update operations need of the updater: a check and one step that downloads,
// verifies and installs. Both may block; the window runs them off the GUI thread.

#include "base/result.hpp"

#include <optional>
#include <string>

namespace kivo_desktop::window {

struct FoundUpdate {
  std::string version;
  std::string notes;
  std::string date;
};

class UpdaterPort {
 public:
  virtual ~UpdaterPort() = default;
  // The newer version the feed announces, or none.
  [[nodiscard]] virtual kivo_core::Result<std::optional<FoundUpdate>, kivo_core::TextError> check() = 0;
  // Downloads, verifies and installs the update last found by `check`.
  [[nodiscard]] virtual kivo_core::Result<void, kivo_core::TextError> download_and_install() = 0;
};

}  // namespace kivo_desktop::window
