#pragma once
// The tray icon over the desktop's application-indicator library, loaded at run time: without
// the library there is no tray, and building an icon answers why.

#include "base/result.hpp"
#include "main/shell_ports.hpp"
#include "window/app_config.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_desktop::window {

class IndicatorTray {
 public:
  // `libraries` are tried in order when the first icon is built.
  explicit IndicatorTray(std::vector<std::string> libraries);
  ~IndicatorTray();
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  // Shows the icon; `on_item` gets the id of a clicked menu item, on the GUI thread.
  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> build(const TrayIconSpec& spec, const IconPixels* icon,
                                                                    std::function<void(std::string)> on_item);
  [[nodiscard]] bool has(std::string_view id) const;
  // Whether a tray on the desktop shows the icon `id` now; else why not (window/tray_presence.hpp).
  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> shown(std::string_view id) const;
  void remove(std::string_view id);

 private:
  struct Library;
  struct Icon;
  std::vector<std::string> libraries_;
  std::unique_ptr<Library> library_;
  std::unique_ptr<Icon> icon_;
};

}  // namespace kivo_desktop::window
