#pragma once
// The X server's own pointer, moved and pressed as a person's mouse is (through the XTEST
// extension). The driver's pointer actions reach only the page, inside the program; what the
// desktop does with the pointer (a window manager moving a window) needs this one.

#include <memory>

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
  // Where the pointer is now.
  [[nodiscard]] std::pair<int, int> position();
  // Waits until no client holds the pointer (a window manager ends a move by letting it go);
  // false after `limit` milliseconds.
  [[nodiscard]] bool wait_free(int limit_ms = 20000);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace kivo_scenarios
