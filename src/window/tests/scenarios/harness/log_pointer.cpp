#include "log_pointer.hpp"

#include "desktop_window.hpp"

namespace kivo_scenarios {

void point_at_log(DesktopPointer& pointer, PageDriver& page, pid_t program) {
  const DesktopPlace window_place = desktop_window_place(program);
  const json::value box =
      page.run("const r = K.log().getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
  const auto& middle = box.as_array();
  pointer.move_to(window_place.x + static_cast<int>(middle[0].to_number<double>()),
                  window_place.y + static_cast<int>(middle[1].to_number<double>()));
}

}  // namespace kivo_scenarios
