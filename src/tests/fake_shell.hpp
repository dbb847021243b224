#pragma once
// The framework's side of the shell as plain records: what was built, shown, emitted and asked
// to exit. Failures are switched on per test.

#include "main/shell_ports.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kivo_desktop::testing {

class FakeShell : public TrayHost, public Windows, public EventEmitter, public Exit, public Window {
 public:
  // --- TrayHost
  bool has_icon(std::string_view id) override { return icon && icon->id == id; }
  kivo_core::Result<void, kivo_core::TextError> build_icon(const TrayIconSpec& spec) override {
    ++builds;
    if (tray_error) return kivo_core::TextError::of(*tray_error);
    icon = spec;
    return {};
  }
  void remove_icon(std::string_view id) override {
    if (has_icon(id)) icon.reset();
  }
  kivo_core::Result<void, kivo_core::TextError> icon_shown(std::string_view id) override {
    if (!has_icon(id)) return kivo_core::TextError::of("no icon");
    if (no_tray_shows) return kivo_core::TextError::of(*no_tray_shows);
    return {};
  }

  // --- Windows and the one window "main"
  kivo_desktop::Window* window(std::string_view label) override {
    return window_exists && label == "main" ? this : nullptr;
  }
  void show() override { window_calls.push_back("show"); }
  void unminimize() override { window_calls.push_back("unminimize"); }
  void set_focus() override { window_calls.push_back("focus"); }

  // --- EventEmitter
  kivo_core::Result<void, kivo_core::TextError> emit_to(std::string_view window, std::string_view event,
                                                       std::string_view payload) override {
    if (!emit_works) return kivo_core::TextError::of("no such window");
    emitted.push_back(std::string(window) + " " + std::string(event) + " " + std::string(payload));
    return {};
  }

  // --- Exit
  void exit(int code) override { exit_code = code; }

  ShellPorts ports() {
    ShellPorts p{this, this, this, this, nullptr};
    p.exit_later = [](Exit& exit, std::chrono::milliseconds delay) {
      auto& self = static_cast<FakeShell&>(exit);
      self.timer_delay = delay;
    };
    return p;
  }

  std::optional<TrayIconSpec> icon;
  std::optional<std::string> tray_error;
  // Set: the icon is built, but nothing on the desktop shows it, for this reason.
  std::optional<std::string> no_tray_shows;
  int builds = 0;
  bool window_exists = true;
  std::vector<std::string> window_calls;
  bool emit_works = true;
  std::vector<std::string> emitted;
  std::atomic<int> exit_code{-1};
  std::optional<std::chrono::milliseconds> timer_delay;
};

}  // namespace kivo_desktop::testing
