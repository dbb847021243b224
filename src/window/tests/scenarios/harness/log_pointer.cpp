/*
 * Places the X pointer by adding a point in the page, measured by script, to the window's place on
 * the screen.
 */
#include "log_pointer.hpp"

#include "desktop_window.hpp"

namespace kivo_scenarios {

namespace {

// Moves `pointer` to the page point [x, y] of the window of process `program`.
void point_to(DesktopPointer& pointer, pid_t program, const json::value& point) {
  const DesktopPlace window_place = desktop_window_place(program);
  const auto& middle = point.as_array();
  // Page pixels count as screen pixels, with fractions cut off: a window at 100, 50 and a point
  // 320.5, 240 give 420, 290.
  pointer.move_to(window_place.x + static_cast<int>(middle[0].to_number<double>()),
                  window_place.y + static_cast<int>(middle[1].to_number<double>()));
}

}  // namespace

void point_at_log(DesktopPointer& pointer, PageDriver& page, pid_t program) {
  point_to(pointer, program,
           page.run("const r = K.log().getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];"));
}

void point_at(DesktopPointer& pointer, PageDriver& page, pid_t program, const Locator& what) {
  // The script below needs the element to exist already.
  page.wait_for(what);
  point_to(pointer, program,
           page.run("const r = K.one(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
                    {what.to_json()}));
}

}  // namespace kivo_scenarios
