/*
 * Sweeps the whole Unicode range to tie the one-character lowercase keys to the full lowercase
 * mappings, then pins sample characters as word characters or white space.
 */
#include "mentions/characters.hpp"

#include <gtest/gtest.h>

namespace kivo_core::mentions {
namespace {

// The prepared matcher compares lowercase keys where the plain test compares full lowercase
// mappings; the two must agree for every character.
TEST(Characters, LowercaseKeysFollowFullLowercaseMappings) {
  int multi = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // Surrogates are not characters of their own, so the sweep leaves them out.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::u32string full = full_lowercase(c);
    const char32_t key = lowercase_key(c);
    if (full.size() == 1) {
      ASSERT_EQ(key, full[0]) << std::hex << static_cast<unsigned>(c);
    } else {
      // A key past U+10FFFF equals no real character, so a character with a several-character
      // lowercase can't be taken for the first of them.
      ASSERT_GE(key, 0x110000u) << std::hex << static_cast<unsigned>(c);
      ++multi;
    }
  }
  EXPECT_GE(multi, 1);  // U+0130 at least
  EXPECT_EQ(full_lowercase(U'\u0130'), U"i\u0307");
}

TEST(Characters, Classes) {
  for (char32_t c : {U'a', U'Z', U'0', U'_', U'é', U'Ж', U'你', U'²', U'Ⅻ', U'٣', U'\u0947'})
    EXPECT_TRUE(is_word_character(c)) << static_cast<unsigned>(c);
  // Marks differ: the vowel sign U+0947 above continues a word, the accent U+0301 doesn't.
  for (char32_t c : {U' ', U'-', U'\'', U'\x01', U'\x7f', U'、', U'\u0301', U'\uFFFD', U'€'})
    EXPECT_FALSE(is_word_character(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                     U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'\u200B', U'\u180E', U'\uFEFF', U'x'}) EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace kivo_core::mentions
