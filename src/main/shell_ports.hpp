#pragma once
// What the shell logic needs of the window framework, as four small interfaces. The window
// layer implements them over GTK; tests implement them with fakes.

#include "base/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop {

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

// What `sync_tray` asks the framework to build.
struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  TrayMenuItem items[2];
  bool with_icon = false;  // the application's default window icon
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  [[nodiscard]] virtual bool has_icon(std::string_view id) = 0;
  // Builds and keeps the icon registered under its id; the error is the framework's text.
  [[nodiscard]] virtual kivo_core::Result<void, kivo_core::TextError> build_icon(const TrayIconSpec& spec) = 0;
  virtual void remove_icon(std::string_view id) = 0;
  // Whether a tray on the desktop shows the icon now: it is built, and something is there to
  // show it. The error says why not. An icon can be built where no tray shows it.
  [[nodiscard]] virtual kivo_core::Result<void, kivo_core::TextError> icon_shown(std::string_view id) = 0;
};

// One top-level window. Each operation may fail; the callers here ignore failures.
class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
};

class Windows {
 public:
  virtual ~Windows() = default;
  // The window with that label, or null when it does not exist.
  [[nodiscard]] virtual Window* window(std::string_view label) = 0;
};

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Sends an event with a JSON payload to one window; the error is the framework's text.
  [[nodiscard]] virtual kivo_core::Result<void, kivo_core::TextError> emit_to(std::string_view window,
                                                                             std::string_view event,
                                                                             std::string_view payload_json) = 0;
};

class Exit {
 public:
  virtual ~Exit() = default;
  // Asks the event loop to end with `code` (the framework ends the process when it cannot).
  virtual void exit(int code) = 0;
};

// The framework's side of the shell, as one bundle. Every pointer is set by the window layer
// (or a test) before the setup routine runs.
struct ShellPorts {
  TrayHost* tray = nullptr;
  Windows* windows = nullptr;
  EventEmitter* events = nullptr;
  Exit* exit = nullptr;
  // Starts the quit timer: calls `exit->exit(0)` after `delay`, from another thread. Unset, a
  // plain thread is started (main/quit.hpp).
  void (*exit_later)(Exit& exit, std::chrono::milliseconds delay) = nullptr;
};

// The parts of the application configuration that the shell reads.
struct AppInfo {
  std::string version;          // semantic-version text
  std::string identifier = "xx.kivo.client";
  bool has_window_icon = false;  // the configuration defines a default window icon
};

}  // namespace kivo_desktop
