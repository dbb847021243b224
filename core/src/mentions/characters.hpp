#pragma once
// Character classes and case keys used by whole-word matching.

#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::mentions {

// The underscore, alphabetic characters and numbers (decimal, letter and other numbers).
[[nodiscard]] bool is_word_character(char32_t c);
// The Unicode White_Space characters.
[[nodiscard]] bool is_white_space(char32_t c);
// The full lowercase mapping of one character (one to three characters).
[[nodiscard]] std::u32string full_lowercase(char32_t c);
// A value that is equal for two characters exactly when their full lowercase mappings are:
// the mapping itself where it is one character, a value outside the code space otherwise.
[[nodiscard]] char32_t lowercase_key(char32_t c);

// The characters of a UTF-8 text; an invalid sequence gives one U+FFFD.
[[nodiscard]] std::u32string decode(std::string_view text);
// The same, written over `out` (its storage is kept for the next text).
void assign_decoded(std::u32string& out, std::string_view text);
// `word` without the white space at either end.
[[nodiscard]] std::u32string_view trim(std::u32string_view word);

}  // namespace kivo_core::mentions
