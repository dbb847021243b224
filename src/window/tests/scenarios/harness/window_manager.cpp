#include "window_manager.hpp"

#include "webdriver_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace kivo_scenarios {
namespace {

// Windows move exactly as far as the pointer does: no resistance at other windows or the
// screen's edges.
constexpr const char* config = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
</openbox_config>
)";

// Whether a window manager announces itself on the screen (its check window, per the window
// manager hints).
bool screen_managed() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &items, &after, &data) == Success &&
                     data != nullptr && items == 1;
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return found;
}

template <class Condition>
bool within(std::chrono::seconds limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

}  // namespace

bool WindowManager::available() { return kivo_testing::find_program("openbox").has_value(); }

WindowManager::WindowManager() {
  const auto program = kivo_testing::find_program("openbox");
  if (!program) throw ScenarioFailure("openbox is not installed; this scenario needs a window manager");
  const auto rc = run_.write("rc.xml", config);
  daemon_ = kivo_testing::Daemon::start(
      {"openbox", {*program, "--sm-disable", "--config-file", rc.string()}, run_.path(), run_.file("openbox.log")});
  if (!within(std::chrono::seconds(20), [this] { return screen_managed() || !daemon_->running(); }) ||
      !daemon_->running())
    throw ScenarioFailure("openbox did not take the screen: " + daemon_->describe());
}

WindowManager::~WindowManager() {
  daemon_->stop();
  // Going, it takes its announcement down and gives the windows back to the screen.
  (void)within(std::chrono::seconds(10), [] { return !screen_managed(); });
}

}  // namespace kivo_scenarios
