/*
 * Converts tag values between plain and escaped form; the functions that return a string size it
 * first and leave the work to the appending ones.
 */
#include "irc/protocol/tag_value.hpp"

namespace kivo_core::irc {

std::string escape_tag_value(std::string_view value) {
  std::string out;
  // Each byte becomes at most two, so this avoids regrowth.
  out.reserve(value.size() * 2);
  push_tag_value(out, value);
  return out;
}

void push_unescaped_tag_value(std::string& out, std::string_view escaped) {
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c == '\\') {
      // Steps onto the escaped character; a final backslash has none.
      if (++i == escaped.size()) break;
      switch (escaped[i]) {
        case ':': c = ';'; break;
        case 's': c = ' '; break;
        case 'r': c = '\r'; break;
        case 'n': c = '\n'; break;
        default: c = escaped[i]; break;  // "\\" and unknown escapes: the character itself
      }
    }
    out.push_back(c);
  }
}

std::string unescape_tag_value(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  push_unescaped_tag_value(out, escaped);
  return out;
}

}  // namespace kivo_core::irc
