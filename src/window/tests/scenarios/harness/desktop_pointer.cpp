/*
 * Feeds made-up mouse and key events to the X server through XTEST, so that they travel the same
 * way as those of real devices. Each pointer or keyboard object opens a display connection of its
 * own in its constructor and closes it in its destructor. Input calls end in `XSync`, which
 * returns once the server has processed the request; the program receiving the event may still be
 * busy with it, so a caller has to wait for the effect separately. The keyboard also moves the
 * input focus, because key events go to whichever window has it.
 */
#include "desktop_pointer.hpp"

#include "desktop_window.hpp"
#include "webdriver_session.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivo_scenarios {

// Keeps the Xlib types, and the many macros their header brings, out of the class's own header.
struct DesktopPointer::Connection {
  Display* display = nullptr;
};

namespace {

// The caller owns the display returned and must close it. The display is the one named by the
// DISPLAY environment variable.
Display* open_with_xtest() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw ScenarioFailure("the X server could not be reached");
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display, &event, &error, &major, &minor) == 0) {
    // No object holds the display yet, so it has to be closed here before the throw.
    XCloseDisplay(display);
    throw ScenarioFailure("the X server has no XTEST extension");
  }
  return display;
}

// Presses and releases the key that carries `symbol`, without any modifier. A symbol that needs
// Shift would come out as the key's plain one, so callers pass plain symbols only.
void tap(Display* display, KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  if (code == 0) throw ScenarioFailure("the X server's keyboard has no key for keysym " + std::to_string(symbol));
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

}  // namespace

DesktopPointer::DesktopPointer() : connection_(std::make_unique<Connection>()) {
  connection_->display = open_with_xtest();
}

DesktopPointer::~DesktopPointer() { XCloseDisplay(connection_->display); }

void DesktopPointer::move_to(int x, int y) {
  // Screen -1 means the screen the pointer is on; x and y are absolute positions, not steps from
  // the present one.
  XTestFakeMotionEvent(connection_->display, -1, x, y, CurrentTime);
  XSync(connection_->display, False);
}

// The button stays down on the server until `release` is called with the same number, which is
// what lets `move_to` drag in between.
void DesktopPointer::press(int button) {
  XTestFakeButtonEvent(connection_->display, static_cast<unsigned int>(button), True, CurrentTime);
  XSync(connection_->display, False);
}

void DesktopPointer::release(int button) {
  XTestFakeButtonEvent(connection_->display, static_cast<unsigned int>(button), False, CurrentTime);
  XSync(connection_->display, False);
}

void DesktopPointer::turn_wheel(int notches) {
  // X has no wheel event in the core protocol: a notch is a click of button 4 or 5.
  // `turn_wheel(-3)` clicks button 4 three times, and zero sends nothing.
  const int button = notches < 0 ? 4 : 5;
  for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
    press(button);
    release(button);
  }
}

std::pair<int, int> DesktopPointer::position() {
  Display* display = connection_->display;
  Window root = 0;
  Window child = 0;
  int x = 0;
  int y = 0;
  int window_x = 0;
  int window_y = 0;
  unsigned int mask = 0;
  // The first pair of coordinates is relative to the root window, so it matches what `move_to`
  // takes. The pair relative to the window is required by the call but unused.
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y, &mask);
  return {x, y};
}

bool DesktopPointer::wait_free(int limit_ms) {
  Display* display = connection_->display;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // Taking the pointer succeeds only once nobody else holds it; it is let go again at once.
  while (XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                      CurrentTime) != GrabSuccess) {
    // The deadline is looked at only after a failed attempt, so even a limit of zero tries once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XUngrabPointer(display, CurrentTime);
  // Without this the ungrab could still sit in the local buffer on return, and this connection
  // would itself be the one holding the pointer.
  XSync(display, False);
  return true;
}

struct DesktopKeyboard::Connection {
  Display* display = nullptr;
  // Where the keyboard focus was before it was given to the program's window.
  Window focus_before = PointerRoot;
  int revert_before = RevertToPointerRoot;
};

DesktopKeyboard::DesktopKeyboard(pid_t program) : connection_(std::make_unique<Connection>()) {
  connection_->display = open_with_xtest();
  // Must come before the focus is moved, or it would record the program's own window as the
  // earlier focus.
  XGetInputFocus(connection_->display, &connection_->focus_before, &connection_->revert_before);
  focus_desktop_window(program);
}

// The focus goes back where it was: left on the program's window, it would keep a window opened
// later (by the next scenario) from taking it, as the pointer's window does when the focus
// follows the pointer, which it does until something sets it.
DesktopKeyboard::~DesktopKeyboard() {
  if (connection_->focus_before == PointerRoot || connection_->focus_before == None)
    XSetInputFocus(connection_->display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XCloseDisplay(connection_->display);
}

void DesktopKeyboard::type(std::string_view words, std::chrono::milliseconds pause) {
  // The words are translated in full before the first key goes down, so a character that cannot be
  // typed leaves nothing half written.
  std::vector<KeySym> keys;
  for (const char c : words) {
    if (c == ' ') keys.push_back(XK_space);
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) keys.push_back(static_cast<KeySym>(c));
    else throw ScenarioFailure(std::string("no plain key types '") + c + "'");
  }
  for (const KeySym key : keys) {
    tap(connection_->display, key);
    // Also runs after the last key, so a caller's next step comes at least `pause` later.
    std::this_thread::sleep_for(pause);
  }
}

void DesktopKeyboard::press_enter() { tap(connection_->display, XK_Return); }

void DesktopKeyboard::press_escape() { tap(connection_->display, XK_Escape); }

void DesktopKeyboard::press_with_control(char key) {
  // Only lower-case letters, since `tap` adds no Shift and a capital would arrive as its small
  // letter.
  if (key < 'a' || key > 'z') throw ScenarioFailure(std::string("no plain key types '") + key + "'");
  Display* display = connection_->display;
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  if (control == 0) throw ScenarioFailure("the X server's keyboard has no Control key");
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  // Control has to be down before the letter and up after it; otherwise the letter would be typed
  // as text, or later keys would be taken as shortcuts.
  XSync(display, False);
  tap(display, static_cast<KeySym>(key));
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
}

}  // namespace kivo_scenarios
