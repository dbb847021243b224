/*
 * Checks how text folds under the three casemappings, first with hand-written pairs, then byte by
 * byte, then with random texts. The single-byte test computes its expected values from the
 * character ranges; the test of positions takes its expected bytes from single-byte folds, so it
 * leans on that earlier check. fold, fold_in_place and equal are held to the same answer, and
 * from_token must undo token.
 */
#include "casemapping.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace kivo_core {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using CM = Casemapping;

TEST(Casemapping, FoldsOnlyTheCharactersOfItsMapping) {
  struct Case {
    CM mapping;
    std::string_view in;
    std::string_view out;
  };
  // The "\x84" "B" literals are split because B is a hex digit: written together, \x84B would be
  // read as one escape.
  const Case cases[] = {
      {CM::rfc1459, "Nick[\\]^", "nick{|}~"},
      {CM::rfc1459_strict, "Nick[\\]^", "nick{|}^"},
      {CM::ascii, "Nick[\\]^", "nick[\\]^"},
      {CM::ascii, "\xC3\x84" "B", "\xC3\x84" "b"},  // A-umlaut stays, B folds
      {CM::rfc1459, "\xC3\x84" "B", "\xC3\x84" "b"},
      {CM::rfc1459_strict, "\xC3\x84" "B", "\xC3\x84" "b"},
      {CM::rfc1459, "", ""},
      {CM::rfc1459, "@AZ`az{|}~_", "@az`az{|}~_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mapping.fold(c.in), c.out) << c.mapping.token() << " " << c.in;
  }
}

// Every byte value against the definition of each mapping.
TEST(Casemapping, FoldTableCoversEveryByte) {
  for (const CM mapping : {CM(CM::ascii), CM(CM::rfc1459), CM(CM::rfc1459_strict)}) {
    for (int b = 0; b < 256; ++b) {
      int expected = b;
      if (b >= 'A' && b <= 'Z') expected = b + 32;
      if (mapping != CM::ascii && (b == '[' || b == '\\' || b == ']')) expected = b + 32;
      // '^' is 94 and '~' is 126, so the step is 32 here too; under rfc1459_strict the byte stays
      // as it is.
      if (mapping == CM::rfc1459 && b == '^') expected = '~';
      const std::string in(1, static_cast<char>(b));
      // char may be signed, and byte 196 would then compare as -60; the cast brings it back into 0
      // to 255.
      EXPECT_EQ(static_cast<unsigned char>(mapping.fold(in)[0]), expected)
          << mapping.token() << " byte " << b;
    }
  }
}

// Every byte value, at every place of texts up to 24 bytes long and beside neighbours on either
// edge of the folded ranges, folds as it does alone.
TEST(Casemapping, FoldsEveryByteWhereverItStands) {
  // 0xC1 and 0xDA are 'A' and 'Z' with the top bit set, so a fold that ignored that bit would
  // wrongly change them.
  const unsigned char neighbours[] = {0x00, '@', 'A', 'Z', '[', '^', '_', 0x7F, 0x80, 0xC1, 0xDA, 0xFF};
  for (const CM mapping : {CM(CM::ascii), CM(CM::rfc1459), CM(CM::rfc1459_strict)}) {
    const auto fold_one = [&](unsigned char b) {
      return static_cast<char>(mapping.fold(std::string(1, static_cast<char>(b)))[0]);
    };
    for (std::size_t length = 1; length <= 24; ++length) {
      for (const unsigned char around : neighbours) {
        for (std::size_t at = 0; at < length; ++at) {
          for (int b = 0; b < 256; ++b) {
            std::string in(length, static_cast<char>(around));
            in[at] = static_cast<char>(b);
            std::string expected(length, fold_one(around));
            expected[at] = fold_one(static_cast<unsigned char>(b));
            std::string in_place = in;
            mapping.fold_in_place(in_place);
            // ASSERT stops at the first mismatch; the loops build 2,764,800 texts, and a broken
            // fold could otherwise flood the output.
            ASSERT_EQ(mapping.fold(in), expected) << mapping.token() << " byte " << b << " at " << at;
            ASSERT_EQ(in_place, expected) << mapping.token() << " byte " << b << " at " << at;
          }
        }
      }
    }
  }
}


TEST(Casemapping, TokensAreExact) {
  EXPECT_EQ(CM::from_token("ascii"), CM(CM::ascii));
  EXPECT_EQ(CM::from_token("rfc1459"), CM(CM::rfc1459));
  EXPECT_EQ(CM::from_token("rfc1459-strict"), CM(CM::rfc1459_strict));
  // The sv suffix keeps the trailing NUL, giving six characters; a plain literal would shrink to
  // "ascii" and be accepted.
  const std::string_view refused[] = {"RFC1459",        " ascii",         "ascii ", "",
                                      "rfc1459_strict", "strict-rfc1459", "ascii\0"sv};
  for (const auto bad : refused) {
    EXPECT_EQ(CM::from_token(bad), std::nullopt) << bad;
  }
  for (const CM mapping : {CM(CM::ascii), CM(CM::rfc1459), CM(CM::rfc1459_strict)}) {
    EXPECT_EQ(CM::from_token(mapping.token()), mapping);
  }
  EXPECT_EQ(CM(), CM(CM::rfc1459));
}

TEST(Casemapping, EqualComparesFolds) {
  // Default construction gives rfc1459, so '[' and '{' compare equal below.
  const CM rfc;
  EXPECT_TRUE(rfc.equal("Nick[a]", "NICK{A}"));
  EXPECT_TRUE(rfc.equal("", ""));
  EXPECT_FALSE(rfc.equal("nick", "nick_"));
  // K folds to k, but the extra '_' still makes the texts differ.
  EXPECT_FALSE(rfc.equal("nick", "nicK_"));
  EXPECT_FALSE(CM(CM::rfc1459_strict).equal("a^", "a~"));
  EXPECT_TRUE(CM(CM::rfc1459).equal("a^", "a~"));
  EXPECT_FALSE(CM(CM::ascii).equal("[x]", "{x}"));
}

// Over random texts drawn mostly from the bytes that fold: length is kept, folding twice changes
// nothing, the in-place fold agrees, and equal() agrees with comparing folds.
TEST(Casemapping, FoldProperties) {
  std::mt19937 rng(1234);
  // The s suffix matters: without it the string would end at \x00 and lose both the NUL and the
  // space.
  const std::string alphabet = "AaZz[{\\|]}^~@`_-#\xC3\x84\xA4\xFF\x00 "s;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  auto random_text = [&] {
    std::string s(length(rng), '\0');
    for (char& c : s) c = alphabet[pick(rng)];
    return s;
  };
  for (const CM mapping : {CM(CM::ascii), CM(CM::rfc1459), CM(CM::rfc1459_strict)}) {
    for (int i = 0; i < 2000; ++i) {
      const std::string a = random_text();
      const std::string b = random_text();
      const std::string fa = mapping.fold(a);
      ASSERT_EQ(fa.size(), a.size());
      ASSERT_EQ(mapping.fold(fa), fa);
      std::string in_place = a;
      mapping.fold_in_place(in_place);
      ASSERT_EQ(in_place, fa);
      ASSERT_EQ(mapping.equal(a, b), fa == mapping.fold(b)) << a << " / " << b;
      // Two random texts seldom fold alike, so this supplies a pair that must be equal on each
      // round.
      ASSERT_TRUE(mapping.equal(a, fa));
    }
  }
}

}  // namespace
}  // namespace kivo_core
