#pragma once
// Unicode white space (the White_Space property) and trimming by it. Invalid UTF-8 is never
// white space and is left in place.

#include <string_view>

namespace kivo_core::unicode_space {

[[nodiscard]] constexpr bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }
// True when the text is empty or only white space.
[[nodiscard]] inline bool blank(std::string_view text) { return trim_start(text).empty(); }

}  // namespace kivo_core::unicode_space
