#pragma once
// Start at log-in through an XDG autostart entry: "{config}/autostart/{name}.desktop", where
// {config} is XDG_CONFIG_HOME when it is an absolute path and "~/.config" otherwise.

#include "base/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo_desktop::window {

class Autostart {
 public:
  // `name` names the entry file and the application; `executable` is what the entry starts.
  Autostart(std::string name, std::filesystem::path executable);

  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> enable() const;
  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> disable() const;
  [[nodiscard]] bool is_enabled() const;

  // The entry file's path, or an error when no configuration folder can be named.
  [[nodiscard]] kivo_core::Result<std::filesystem::path, kivo_core::TextError> entry_path() const;
  // The entry's text.
  [[nodiscard]] std::string entry_text() const;

 private:
  std::string name_;
  std::filesystem::path executable_;
};

// The executable path quoted for an Exec line (desktop-entry quoting, then string escaping).
[[nodiscard]] std::string exec_quoted(std::string_view path);

}  // namespace kivo_desktop::window
