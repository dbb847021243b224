/*
 * Tests UTF-8 repair, validation, encoding, decoding and counting. lossy puts U+FFFD in place of
 * invalid bytes, and valid must agree with it.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace kivo_core::utf8 {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // A subpart is the longest run that could still begin a valid sequence. E2 82 could, so it gives
  // one U+FFFD; in ED A0 80 the A0 may not follow ED, so the three bytes give three.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xC3\xA9z", "a\xC3\xA9z"},                          // é stays
      {"\x80", "\xEF\xBF\xBD"},                                // lone continuation
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // each one separately
      {"\xE2\x82", "\xEF\xBF\xBD"},                            // truncated 3-byte: one subpart
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                        // truncated 4-byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong: C0 never valid
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong 3-byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF5", "\xEF\xBF\xBD"},
      // The example of the Unicode standard (Table 3-8).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD" "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy(c.bytes), c.text);
    // Valid text is exactly the text that lossy leaves unchanged.
    EXPECT_EQ(valid(c.bytes), c.bytes == c.text);
    EXPECT_TRUE(valid(lossy(c.bytes)));
  }
}

TEST(Utf8, EncodeDecodeRoundTrip) {
  for (char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    const std::string s = encode(cp);
    const Decoded d = decode(s, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, cp);
    // The length counts bytes, from 1 for U+0061 to 4 for U+10FFFF.
    EXPECT_EQ(d.length, s.size());
  }
  // A surrogate has no UTF-8 form, so encode yields U+FFFD instead.
  EXPECT_EQ(encode(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

}  // namespace
}  // namespace kivo_core::utf8
