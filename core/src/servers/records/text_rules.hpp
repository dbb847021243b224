#pragma once
// The character rules the store applies to what users and bouncers hand it: control characters
// and a walk over the characters of a text. White space is base/unicode_space.hpp.

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

#include <string_view>

namespace kivo_core::servers::text {

// U+0000 to U+001F and U+007F to U+009F.
[[nodiscard]] constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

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
