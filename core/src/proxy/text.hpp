#pragma once
// Character checks that the proxy settings share: Unicode white space and a walk over the code
// points of a text.

#include "base/utf8.hpp"

#include <string_view>

namespace kivo_core::proxy {

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// The text without white space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Calls `accept` with each code point until it answers false; false also for invalid UTF-8.
template <class F>
[[nodiscard]] bool for_each_code_point(std::string_view text, F&& accept) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (!d.valid || !accept(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

}  // namespace kivo_core::proxy
