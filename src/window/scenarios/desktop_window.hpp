#pragma once
// The program's window as the desktop sees it, on the binary's X server: whether it is shown,
// and the close request a window manager sends when a person clicks the title bar's close button.

#include <sys/types.h>

namespace kivo_scenarios {

// Whether a top-level window of process `pid` is mapped on screen; false when it has none.
[[nodiscard]] bool desktop_window_shown(pid_t pid);
// Sends WM_DELETE_WINDOW to the shown top-level window of process `pid`; throws ScenarioFailure
// when it has none.
void ask_desktop_window_to_close(pid_t pid);

}  // namespace kivo_scenarios
