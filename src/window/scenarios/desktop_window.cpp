/*
 * Finds a process's window on the X server by comparing the process id that windows carry in
 * _NET_WM_PID, then tells whether it is shown or asks it to close. Only direct children of the
 * root window are looked at. Each public call opens its own display connection, which closes when
 * the call returns.
 */
#include "desktop_window.hpp"

#include "webdriver_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

namespace kivo_scenarios {
namespace {

using Display_ = std::unique_ptr<Display, int (*)(Display*)>;

Display_ open_display() {
  Display_ display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) throw ScenarioFailure("the X server could not be reached");
  return display;
}

std::optional<pid_t> pid_of(Display* display, Window window) {
  // True asks for the atom only if it exists already; if it does not, no window can carry the
  // property.
  const Atom property = XInternAtom(display, "_NET_WM_PID", True);
  if (property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  // Xlib hands out 32-bit items as an array of unsigned long, even where that is 64 bits wide,
  // hence the cast to that type.
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr && format == 32 && items == 1)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return pid;
}

// The process's top-level window that is mapped, or else any of its top-level windows.
std::optional<Window> window_of(Display* display, pid_t pid, bool shown_only) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    // A window without a process id gives an empty optional, which differs from every pid and is
    // passed over too.
    if (pid_of(display, children[i]) != pid) continue;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    if (attributes.map_state == IsViewable || !shown_only) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool desktop_window_shown(pid_t pid) {
  const auto display = open_display();
  return window_of(display.get(), pid, true).has_value();
}

void ask_desktop_window_to_close(pid_t pid) {
  const auto display = open_display();
  const auto window = window_of(display.get(), pid, true);
  if (!window) throw ScenarioFailure("process " + std::to_string(pid) + " shows no window");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *window;
  // WM_PROTOCOLS carrying WM_DELETE_WINDOW in its first slot leaves the closing to the program, so
  // its own close handling runs; destroying the window from here would skip that.
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the event goes to the client that created the window. It is only buffered
  // until the flush.
  XSendEvent(display.get(), *window, False, NoEventMask, &event);
  XFlush(display.get());
}

}  // namespace kivo_scenarios
