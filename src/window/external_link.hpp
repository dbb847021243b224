#pragma once
// Which links may leave the program for the desktop's handler: "http://" and "https://" only,
// compared without regard to letter case as URL schemes are.

#include <string_view>

namespace kivo_desktop::window {

[[nodiscard]] bool is_external_link(std::string_view url);

}  // namespace kivo_desktop::window
