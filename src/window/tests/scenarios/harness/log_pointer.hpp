#pragma once
// The X pointer over the message log, for scenarios that turn the wheel of a person's mouse there,
// and over the page's controls, for a person's clicks.

#include "desktop_pointer.hpp"
#include "page_driver.hpp"

#include <sys/types.h>

namespace kivo_scenarios {

// Moves `pointer` over the middle of the log of the window of process `program`.
void point_at_log(DesktopPointer& pointer, PageDriver& page, pid_t program);
// Moves `pointer` over the middle of what `what` finds in that window (its first match).
void point_at(DesktopPointer& pointer, PageDriver& page, pid_t program, const Locator& what);

}  // namespace kivo_scenarios
