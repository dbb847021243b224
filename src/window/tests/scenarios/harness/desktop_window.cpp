/*
 * Finds the top-level X11 window of a process by its process id and reads its place and state or
 * sends it requests through Xlib. Each exported function opens its own connection, which closes
 * when the function returns, and looks the window up anew, so no window id outlives a call. The
 * lookup walks the window tree from the root, keeps the windows whose `_NET_WM_PID` matches, and
 * prefers a mapped one. Requests go either to the window itself or to the root window, where a
 * window manager listens. Only the error handler is shared between calls.
 */
#include "desktop_window.hpp"

#include "webdriver_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo_scenarios {
namespace {

using Display_ = std::unique_ptr<Display, int (*)(Display*)>;

// Windows come and go while the tree is walked (the program's own window while it closes, say):
// a request about one that has gone fails with BadWindow, which the walk reads as "no such
// window". Xlib's own handler would end the whole test process instead. Other errors still go to
// the handler that was there before.
XErrorHandler earlier_handler = nullptr;

int skip_gone_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  return earlier_handler != nullptr ? earlier_handler(display, error) : 0;
}

Display_ open_display() {
  // The static makes the installation happen once per process. A second one would get
  // `skip_gone_windows` back as the earlier handler, which would then call itself without end on
  // any error but BadWindow.
  static const bool installed = [] {
    earlier_handler = XSetErrorHandler(skip_gone_windows);
    return true;
  }();
  (void)installed;
  // A null name makes Xlib take the server from the DISPLAY environment variable.
  Display_ display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) throw ScenarioFailure("the X server could not be reached");
  return display;
}

// A property of `window` as 32-bit items; empty when it is not set.
std::vector<unsigned long> property_items(Display* display, Window window, const char* name, Atom type) {
  // True looks the atom up without creating it. A name that no client has ever interned cannot be
  // set on a window, so the result is empty.
  const Atom property = XInternAtom(display, name, True);
  std::vector<unsigned long> items;
  if (property == None) return items;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Reads at most 64 items. A property of another type than `type` comes back with a count of
  // zero, so it reads as empty too. Xlib hands 32-bit items over as longs, eight bytes each on
  // 64-bit Linux, hence the cast to `unsigned long`.
  if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 32)
    items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
  if (data != nullptr) XFree(data);
  return items;
}

std::optional<pid_t> pid_of(Display* display, Window window) {
  const auto items = property_items(display, window, "_NET_WM_PID", XA_CARDINAL);
  // A window without the property gives nullopt, which compares unequal to every pid, so
  // `window_of` passes over it.
  if (items.size() != 1) return std::nullopt;
  return static_cast<pid_t>(items.front());
}

// The windows below `parent` for at most `depth` levels: a window manager puts each top-level
// window into a frame of its own.
void collect_windows(Display* display, Window parent, int depth, std::vector<Window>& out) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) {
    // A window is listed before the windows inside it, so a search for the first match meets the
    // outer one first.
    out.push_back(children[i]);
    // With a depth of 3 from the root, this lists the root's children, their children and one
    // level more.
    if (depth > 1) collect_windows(display, children[i], depth - 1, out);
  }
  if (children != nullptr) XFree(children);
}

// The process's top-level window: one that is mapped, or else (with `shown_only` false) one a
// window manager keeps (minimised, say) or any of its own. Pop-ups are not top-level windows.
std::optional<Window> window_of(Display* display, pid_t pid, bool shown_only) {
  std::vector<Window> windows;
  collect_windows(display, DefaultRootWindow(display), 3, windows);
  std::optional<Window> shown;
  std::optional<Window> managed;
  std::optional<Window> any;
  for (const Window window : windows) {
    if (pid_of(display, window) != pid) continue;
    XWindowAttributes attributes{};
    // Override-redirect windows are the pop-ups (menus, tooltips) that bypass the window manager.
    // A zero return means the window has gone since the walk.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.override_redirect) continue;
    // IsViewable also asks that every ancestor is mapped, so a window inside an unmapped frame
    // does not count as shown.
    if (attributes.map_state == IsViewable && !shown) shown = window;
    // WM_STATE is put on a window by the window manager that handles it, so its presence alone
    // marks the window as managed.
    if (!managed && !property_items(display, window, "WM_STATE", AnyPropertyType).empty()) managed = window;
    if (!any) any = window;
  }
  // With `shown_only` the result is empty when nothing is mapped, even if a minimised window
  // exists.
  if (shown || shown_only) return shown;
  return managed ? managed : any;
}

Window required_window(Display* display, pid_t pid) {
  const auto window = window_of(display, pid, false);
  if (!window) throw ScenarioFailure("process " + std::to_string(pid) + " has no window");
  return *window;
}

// Requests to a window manager are sent to the root window with these two masks, because the
// manager selects for them there; `window` only names the window meant.
void send_to_root(Display* display, Window window, const char* message, std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  int at = 0;
  // The message has room for five longs; those not given stay zero from the initialisation above.
  for (const long item : data) event.xclient.data.l[at++] = item;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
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
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // The first item names the protocol and the second is its timestamp, as WM_PROTOCOLS messages
  // lay them out.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask delivers the event to the client that created the window, so the program
  // can handle the close itself and may still refuse it.
  XSendEvent(display.get(), *window, False, NoEventMask, &event);
  XFlush(display.get());
}

DesktopPlace desktop_window_place(pid_t pid) {
  const auto display = open_display();
  const Window window = required_window(display.get(), pid);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display.get(), window, &attributes) == 0) throw ScenarioFailure("the window went away");
  DesktopPlace place;
  Window child = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame.
  // Translating the window's own 0, 0 to the root gives the place on the screen.
  XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), 0, 0, &place.x, &place.y, &child);
  place.width = attributes.width;
  place.height = attributes.height;
  return place;
}

DesktopPlace desktop_screen() {
  const auto display = open_display();
  const int screen = DefaultScreen(display.get());
  return {0, 0, DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
}

DesktopState desktop_window_state(pid_t pid) {
  const auto display = open_display();
  const Window window = required_window(display.get(), pid);
  DesktopState state;
  const auto wm_state = property_items(display.get(), window, "WM_STATE", AnyPropertyType);
  state.managed = !wm_state.empty();
  // The first item of WM_STATE is the state itself; `_NET_WM_STATE_HIDDEN` below can set
  // `minimised` as well.
  state.minimised = !wm_state.empty() && wm_state.front() == IconicState;
  bool vertical = false;
  bool horizontal = false;
  for (const unsigned long atom : property_items(display.get(), window, "_NET_WM_STATE", XA_ATOM)) {
    char* name = XGetAtomName(display.get(), static_cast<Atom>(atom));
    if (name == nullptr) continue;
    const std::string word(name);
    XFree(name);
    vertical = vertical || word == "_NET_WM_STATE_MAXIMIZED_VERT";
    horizontal = horizontal || word == "_NET_WM_STATE_MAXIMIZED_HORZ";
    state.fullscreen = state.fullscreen || word == "_NET_WM_STATE_FULLSCREEN";
    state.minimised = state.minimised || word == "_NET_WM_STATE_HIDDEN";
  }
  // A window stretched in one direction only does not count as maximised.
  state.maximised = vertical && horizontal;
  const auto active = property_items(display.get(), DefaultRootWindow(display.get()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  state.active = !active.empty() && active.front() == window;
  // The keyboard focus is on the window or on a window inside it.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display.get(), &focus, &revert);
  // Climbs from the focus window towards the root, at most eight levels, until it meets `window`.
  // No focus (0) and PointerRoot are not windows to climb from, so both leave `focused` false.
  for (int depth = 0; focus != 0 && focus != PointerRoot && depth < 8 && !state.focused; ++depth) {
    state.focused = focus == window;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display.get(), focus, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    // A child of the root is the last one to compare; setting 0 ends the loop.
    focus = parent == root ? 0 : parent;
  }
  return state;
}

void resize_desktop_window(pid_t pid, int width, int height) {
  const auto display = open_display();
  XResizeWindow(display.get(), required_window(display.get(), pid), static_cast<unsigned int>(width),
                static_cast<unsigned int>(height));
  // Waits until the server has handled the request, not until the program has drawn itself at the
  // new size.
  XSync(display.get(), False);
}

void focus_desktop_window(pid_t pid) {
  const auto display = open_display();
  const auto window = window_of(display.get(), pid, true);
  if (!window) throw ScenarioFailure("process " + std::to_string(pid) + " shows no window");
  // The server refuses the focus to a window that is not viewable with BadMatch, which
  // `skip_gone_windows` does not swallow; hence the lookup of a shown window only.
  XSetInputFocus(display.get(), *window, RevertToPointerRoot, CurrentTime);
  XSync(display.get(), False);
}

void minimise_desktop_window(pid_t pid) {
  const auto display = open_display();
  // Xlib sends this as a message to the root window, so it takes a window manager to act on it.
  XIconifyWindow(display.get(), required_window(display.get(), pid), DefaultScreen(display.get()));
  XSync(display.get(), False);
}

// Uses `required_window`, not the shown-only lookup, because a minimised window is not mapped and
// must still be found.
void activate_desktop_window(pid_t pid) {
  const auto display = open_display();
  // Source 2: a pager or task bar, which a window manager obeys without second thoughts.
  send_to_root(display.get(), required_window(display.get(), pid), "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
}

}  // namespace kivo_scenarios
