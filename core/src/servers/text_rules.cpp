/*
 * Walks UTF-8 one decoded character at a time, to cut white space off the ends or to refuse a text
 * at its first unwanted character.
 */
#include "servers/text_rules.hpp"

namespace kivo_core::servers::text {

std::string_view trim(std::string_view text) {
  // Still text.size() until something is kept; " a b " gives begin 1, end 4.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (!d.valid || !is_white_space(d.code_point)) {
      if (begin == text.size()) begin = pos;
      end = pos + d.length;
    }
    pos += d.length;
  }
  if (begin == text.size()) return {};
  return text.substr(begin, end - begin);
}

bool no_space_or_control(std::string_view text) {
  return all_of(text, [](char32_t c) { return !is_white_space(c) && !is_control(c); });
}

bool no_control(std::string_view text) {
  return all_of(text, [](char32_t c) { return !is_control(c); });
}

}  // namespace kivo_core::servers::text
