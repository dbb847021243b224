#include "base/unicode_space.hpp"

#include "base/utf8.hpp"

namespace kivo_core::unicode_space {

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (!d.valid || !is_space(d.code_point)) break;
    pos += d.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Forward walk: the end is just past the last character that is not white space.
  std::size_t pos = 0;
  std::size_t end = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode(text, pos);
    pos += d.length;
    if (!d.valid || !is_space(d.code_point)) end = pos;
  }
  return text.substr(0, end);
}

}  // namespace kivo_core::unicode_space
