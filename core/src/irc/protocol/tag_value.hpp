#pragma once
// The IRCv3 tag-value escaping, also used by a bouncer's network attributes: a space is written
// "\s", ";" is written "\:" and a backslash "\\". Reading also turns "\r" and "\n" into CR and LF.

#include <string>
#include <string_view>

namespace kivo_core::irc {

// Appends `value` to `out` escaped (space, ";" and backslash only; every other byte, CR and LF
// included, is copied as it is). `Text` is any byte container with push_back(char).
template <class Text>
void push_tag_value(Text& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case ' ': out.push_back('\\'); out.push_back('s'); break;
      case ';': out.push_back('\\'); out.push_back(':'); break;
      case '\\': out.push_back('\\'); out.push_back('\\'); break;
      default: out.push_back(c); break;
    }
  }
}

// A new text holding `value` escaped.
[[nodiscard]] std::string escape_tag_value(std::string_view value);

// Appends `escaped` with its escapes undone: "\:" gives ";", "\s" a space, "\r" CR, "\n" LF,
// "\\" one backslash; a backslash before any other character is dropped and the character kept,
// and a backslash at the very end is dropped.
void push_unescaped_tag_value(std::string& out, std::string_view escaped);

// A new text holding `escaped` with its escapes undone.
[[nodiscard]] std::string unescape_tag_value(std::string_view escaped);

}  // namespace kivo_core::irc
