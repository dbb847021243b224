#pragma once
// The character rules the store applies to what users and bouncers hand it: Unicode white space,
// control characters, trimming, and a walk over the characters of a text.

#include "base/utf8.hpp"

#include <string_view>

namespace kivo_core::servers::text {

// The Unicode White_Space property: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] constexpr bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// U+0000 to U+001F and U+007F to U+009F.
[[nodiscard]] constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The text without white space at either end. Bytes that are not UTF-8 count as text.
[[nodiscard]] std::string_view trim(std::string_view text);

// True when `accept` answers true for every character. Text that is not valid UTF-8 is refused:
// what the store keeps must read back as the same text.
template <class F>
[[nodiscard]] bool all_of(std::string_view text, F&& accept) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (!d.valid || !accept(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

// No white space and no control character; valid UTF-8.
[[nodiscard]] bool no_space_or_control(std::string_view text);
// No control character; valid UTF-8.
[[nodiscard]] bool no_control(std::string_view text);

}  // namespace kivo_core::servers::text
