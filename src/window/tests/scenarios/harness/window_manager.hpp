#pragma once
// A window manager (Openbox) on the binary's X server while the object lives, so that the
// program's window is moved, maximised and minimised as on a person's desktop. Starting waits
// until it has taken the screen; going, it stops and waits until the windows are back on the
// bare screen, where the scenarios without one expect them.

#include "testing/daemon.hpp"

#include <memory>

namespace kivo_scenarios {

class WindowManager {
 public:
  [[nodiscard]] static bool available();
  // Throws ScenarioFailure when it is not installed or does not take the screen within 20 s.
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  kivo_testing::RunFolder run_;
  std::unique_ptr<kivo_testing::Daemon> daemon_;
};

}  // namespace kivo_scenarios
