#pragma once
// The program's window as the desktop sees it, on the binary's X server: whether it is shown,
// where it is, what a window manager says of it (maximised, fullscreen, minimised), the close
// request a window manager sends when a person clicks the title bar's close button, and the
// request a task bar sends to bring the window forward.

#include <sys/types.h>

namespace kivo_scenarios {

// Whether a top-level window of process `pid` is mapped on screen; false when it has none.
[[nodiscard]] bool desktop_window_shown(pid_t pid);
// Sends WM_DELETE_WINDOW to the shown top-level window of process `pid`; throws ScenarioFailure
// when it has none.
void ask_desktop_window_to_close(pid_t pid);

// Where the window's content is on the screen and its size, in screen pixels.
struct DesktopPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const DesktopPlace&) const = default;
};
// The place of the top-level window of process `pid`; throws ScenarioFailure when it has none.
[[nodiscard]] DesktopPlace desktop_window_place(pid_t pid);
// The screen's size, as a place at 0, 0.
[[nodiscard]] DesktopPlace desktop_screen();

// What the window manager records of the window; all false while none manages it.
struct DesktopState {
  bool managed = false;  // a window manager has taken the window
  bool maximised = false;
  bool fullscreen = false;
  bool minimised = false;
  bool active = false;   // the window manager's active window
  bool focused = false;  // the keyboard focus is in it
};
[[nodiscard]] DesktopState desktop_window_state(pid_t pid);

// Resizes the top-level window of process `pid` to `width` x `height` screen pixels, as a
// person's drag of its edge does on a bare screen (no window manager).
void resize_desktop_window(pid_t pid, int width, int height);
// Gives the keyboard focus to the shown top-level window of process `pid`, as a click on it does
// on a bare screen.
void focus_desktop_window(pid_t pid);

// Asks the window manager to minimise the window, as a task bar does when a person clicks the
// entry of the window that has the focus.
void minimise_desktop_window(pid_t pid);

// Asks the window manager to bring the window forward and give it the focus, as a task bar does
// when a person clicks the window's entry (a minimised window comes back).
void activate_desktop_window(pid_t pid);

}  // namespace kivo_scenarios
