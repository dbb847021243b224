/*
 * Checks trimming at the start, the end or both, and the test for blank text, with ASCII and
 * Unicode white space.
 */
#include "base/unicode_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_core {
namespace {

using namespace std::string_literals;

TEST(UnicodeSpace, TrimsWhiteSpaceOnlyAtTheChosenEnds) {
  struct Case {
    std::string text, start, end, both;
  };
  // A row gives the text, then what trim_start, trim_end and trim leave. U+3000 and U+00A0 take
  // several bytes in UTF-8 and must be removed whole.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {" a b ", "a b ", " a b", "a b"},
      {"\u3000\u00a0x\u2028\u0085", "x\u2028\u0085", "\u3000\u00a0x", "x"},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},  // zero width: not space
      {" \xff ", "\xff ", " \xff", "\xff"},  // invalid bytes stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode_space::trim_start(c.text), c.start) << c.text;
    EXPECT_EQ(unicode_space::trim_end(c.text), c.end) << c.text;
    EXPECT_EQ(unicode_space::trim(c.text), c.both) << c.text;
  }
  EXPECT_TRUE(unicode_space::blank(" \u2003"));
  EXPECT_FALSE(unicode_space::blank(" x"));
}

}  // namespace
}  // namespace kivo_core
