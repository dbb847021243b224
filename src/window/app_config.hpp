#pragma once
// The application configuration compiled into the executable: identity, the one window, the
// page's content-security policy, the framework operations the page may call and the window
// icon. It is built once at start, before the event loop runs, and
// never changes afterwards.

#include "base/result.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_desktop::window {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "kivo";
  int width = 1280;
  int height = 768;
  int min_width = 700;
  int min_height = 500;
  bool decorations = false;
  bool transparent = true;
  bool resizable = true;
  bool file_drop = true;
  bool zoom_hotkeys = false;
  bool private_browsing = false;
};

// 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
inline constexpr int icon_side = 32;
using IconPixels = std::array<unsigned char, std::size_t{icon_side} * icon_side * 4>;

struct AppConfig {
  std::string product_name = "kivo";
  std::string version = "2.0.0";
  std::string identifier = "xx.kivo.client";
  WindowConfig window;
  // The updater's endpoint and key are compiled in beside it (update/update_config.hpp).
  IconPixels icon{};
};

// Builds the configuration. The data is fixed, so this fails only when the process cannot
// hold it; the caller exits with code 101 then.
[[nodiscard]] kivo_core::Result<AppConfig, kivo_core::TextError> build_app_config();

// Builds it on a thread of its own with an 8 MiB stack and waits for it. A thread that cannot
// be created ends the process with "unable to create thread with 8MiB stack".
using ConfigBuilder = kivo_core::Result<AppConfig, kivo_core::TextError> (*)();
[[nodiscard]] kivo_core::Result<AppConfig, kivo_core::TextError> build_on_large_stack(ConfigBuilder build);

}  // namespace kivo_desktop::window
