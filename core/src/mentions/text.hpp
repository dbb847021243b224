#pragma once
// A message text as mention matching sees it, and the whole-word test.

#include <string>
#include <string_view>

namespace kivo_core::mentions {

// The text without its CTCP ACTION wrapper and IRC formatting codes, with every web address
// (from "http://" or "https://" to the next space) blanked by one space per byte.
[[nodiscard]] std::string readable(std::string_view text);
// The same, written over `out` (its storage is kept for the next text).
void assign_readable(std::string& out, std::string_view text);

// True when `word`, trimmed of white space, occurs in `text` with no word character (letter,
// number or underscore) directly before or after it. Case-insensitive comparison is character
// by character on full lowercase mappings. An empty word or text never matches.
[[nodiscard]] bool contains_word(std::string_view text, std::string_view word, bool case_insensitive);

}  // namespace kivo_core::mentions
