#pragma once
// The program's window at a size of the scenario's choosing while a WindowSize lives, as a person
// dragging its edge on a bare screen leaves it; back at the size it had when the WindowSize goes,
// for the scenarios after.

#include "../harness/desktop_window.hpp"
#include "../harness/scenario_test.hpp"

#include <string>

namespace kivo_scenarios {

class WindowSize {
 public:
  // The window at `width` x `height` screen pixels, once the page fills it.
  WindowSize(PageDriver& page, pid_t program, int width, int height)
      : page_(page), program_(program), before_(desktop_window_place(program)) {
    take(width, height);
  }
  ~WindowSize() {
    try {
      take(before_.width, before_.height);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the window did not take its size back: " << e.what();
    }
  }
  WindowSize(const WindowSize&) = delete;
  WindowSize& operator=(const WindowSize&) = delete;

 private:
  void take(int width, int height) {
    resize_desktop_window(program_, width, height);
    page_.wait_until("the page to fill the window at " + std::to_string(width) + "x" + std::to_string(height),
                     "innerWidth === arguments[0] && innerHeight === arguments[1]", "[innerWidth, innerHeight]",
                     {width, height});
  }

  PageDriver& page_;
  pid_t program_;
  DesktopPlace before_;
};

}  // namespace kivo_scenarios
