#pragma once
// The X pointer over the message log, for scenarios that turn the wheel of a person's mouse there.

#include "desktop_pointer.hpp"
#include "page_driver.hpp"

#include <sys/types.h>

namespace kivo_scenarios {

// Moves `pointer` over the middle of the log of the window of process `program`.
void point_at_log(DesktopPointer& pointer, PageDriver& page, pid_t program);

}  // namespace kivo_scenarios
