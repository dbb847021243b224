#pragma once
// The X server's own pointer and keyboard, moved and pressed as a person's mouse and keys are
// (through the XTEST extension). The driver's pointer actions reach only the page, inside the
// program; what the desktop does with the pointer (a window manager moving a window) needs this
// one. Keys pressed here reach the program's window as the desktop delivers them, the toolkit and
// the engine handling each as a real key, which the driver's synthesised keys are not.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string_view>

namespace kivo_scenarios {

class DesktopPointer {
 public:
  // Throws ScenarioFailure when the X server cannot be reached or lacks the extension.
  DesktopPointer();
  ~DesktopPointer();
  DesktopPointer(const DesktopPointer&) = delete;
  DesktopPointer& operator=(const DesktopPointer&) = delete;

  // Screen pixels.
  void move_to(int x, int y);
  void press(int button = 1);
  void release(int button = 1);
  // Turns the wheel by `notches` (negative: up), one click of the wheel after another, wherever
  // the pointer is: the X server's buttons 4 (up) and 5 (down).
  void turn_wheel(int notches);
  // Where the pointer is now.
  [[nodiscard]] std::pair<int, int> position();
  // Waits until no client holds the pointer (a window manager ends a move by letting it go);
  // false after `limit` milliseconds.
  [[nodiscard]] bool wait_free(int limit_ms = 20000);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

class DesktopKeyboard {
 public:
  // Gives the keyboard focus to the top-level window of process `program`. Throws
  // ScenarioFailure when the X server cannot be reached or lacks the extension.
  explicit DesktopKeyboard(pid_t program);
  ~DesktopKeyboard();
  DesktopKeyboard(const DesktopKeyboard&) = delete;
  DesktopKeyboard& operator=(const DesktopKeyboard&) = delete;

  // Types `words` key by key, `pause` between two keys. Lower-case letters, digits and spaces;
  // anything else throws ScenarioFailure before a key is pressed.
  void type(std::string_view words, std::chrono::milliseconds pause = std::chrono::milliseconds(20));
  void press_enter();
  void press_escape();
  // Presses the lower-case letter `key` while the left Control key is held.
  void press_with_control(char key);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace kivo_scenarios
