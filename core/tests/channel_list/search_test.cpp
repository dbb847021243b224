/*
 * Pins down how a channel query is matched and ordered. plain strips formatting codes from topics,
 * lower folds case, fuzzy finds characters in order with gaps, and search is tested on the
 * combined result. A blank query lists by users, one or two characters filter by substring, and
 * longer queries rank exact, prefix, substring and gapped matches in that order. Ties fall to
 * position, then users, then name, so the expected lists depend on order as well as content.
 */
#include "channel_list/search.hpp"

#include "base/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <string>
#include <vector>

namespace kivo_core::channel_list {
namespace {

using namespace std::string_literals;

std::vector<std::string> names(const std::vector<ChannelEntry>& entries) {
  std::vector<std::string> out;
  for (const ChannelEntry& e : entries) out.push_back(e.channel);
  return out;
}

// Keeps the order search returns and drops users and topics, so a test can compare ranking by name
// alone.
std::vector<std::string> find(const std::vector<ChannelEntry>& entries, std::string_view query,
                              std::string_view chantypes = "#&", std::size_t limit = 150) {
  return names(search(entries, query, chantypes, limit));
}

TEST(Plain, RemovesFormattingCodes) {
  struct Case {
    std::string text, plain;
  };
  // Literals are split after an escape because a hex escape would swallow following hex digits,
  // such as the b of bold. A colour code takes up to two digits, then a comma only if a digit
  // follows it: from 5,123 it removes 5,12 and leaves 3, while 5,x keeps its comma.
  const Case cases[] = {
      {"\x02" "bold\x02 \x1Ditalic\x1D \x1Funder\x1F \x1Estrike \x11mono \x16rev\x0F", "bold italic under strike mono rev"},
      {"\x03" "12,34word", "word"},
      {"\x03" "123", "3"},
      {"\x03,5", ",5"},
      {"\x03" "5,", ","},
      {"\x03" "5,x", ",x"},
      {"\x03" "5,123", "3"},
      {"\x03" "04red\x03 plain", "red plain"},
      {"\x03", ""},
      {"\x04" "ff0000hex \x01\x07", "\x04" "ff0000hex \x01\x07"},  // other controls stay
      {"caf\xc3\xa9 \x03" "3\xc3\xa9", "caf\xc3\xa9 \xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.text), c.plain) << c.text;
}

TEST(Fuzzy, FindsAnOrderedSubsequence) {
  struct Case {
    std::string text, query;
    std::optional<std::size_t> offset;
  };
  // The offset is that of the last matched character, counted in bytes. For ca in abcabc, c is
  // taken at 2 and the next a at 3, so the result is 3. An empty query matches at 0, even in empty
  // text.
  const Case cases[] = {
      {"a-b-c", "abc", 4},
      {"a-b-c", "acb", std::nullopt},
      {"a-b-c", "", 0},
      {"", "", 0},
      {"", "a", std::nullopt},
      {"abcabc", "ca", 3},          // earliest matching, offset of the last query character
      {"ab", "abc", std::nullopt},
      {"\xc3\xa4x\xc3\xb6", "\xc3\xb6", 3},  // byte offsets of whole characters
      {"\xc3\xa4x\xc3\xb6", "\xc3\xa4\xc3\xb6", 3},
      {"Abc", "abc", std::nullopt},  // exact characters, no folding
  };
  for (const Case& c : cases) EXPECT_EQ(fuzzy(c.text, c.query), c.offset) << c.text << " / " << c.query;
}

// Every character lower-cased alone and inside a word agrees with ICU's full mapping.
TEST(Lower, AgreesWithTheFullMappingForEveryCharacter) {
  auto icu_lower = [](const std::string& text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale selects the root rules, so the result doesn't depend on the machine's
    // language, for example on the Turkish dotless i.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
  };
  int differ = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c == 0x40000) c = 0xE0000;  // planes 4 to 13 hold no characters
    const std::string alone = utf8::encode(c);
    // Places the character after and before other letters, since some mappings depend on their
    // neighbours: a capital sigma at the end of a word lower-cases differently from one inside it.
    const std::string word = "AbC" + alone + "\xc3\x89x" + alone + "ZZZZZZZZ";
    if (lower(alone) != icu_lower(alone) || lower(word) != icu_lower(word)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
      // Stops at the eleventh mismatch, so a broken mapping doesn't flood the log.
      if (++differ > 10) break;
    }
  }
}

TEST(Lower, UsesTheUnicodeMapping) {
  EXPECT_EQ(lower("#KiVo"), "#kivo");
  EXPECT_EQ(lower("\xc3\x84RGER \xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91"),  // ÄRGER ΣΟΦΙΑ
            "\xc3\xa4rger \xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1");
  EXPECT_EQ(lower("\xc4\xb0"), "i\xcc\x87");  // İ lower-cases to two characters
  EXPECT_EQ(lower("\xce\x9f\xce\x94\xce\x9f\xce\xa3 X"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82 x");  // final sigma
  EXPECT_EQ(lower("\xe2\x84\xaa"), "k");  // Kelvin sign
  EXPECT_EQ(lower("A\xffZ"), "a\xef\xbf\xbdz");  // invalid bytes become U+FFFD
}

// The topic of #misc reads "Links and more" once its codes are gone, so it matches lin only
// through plain. #nil holds the letters in the wrong order, and #l-i-n matches only with gaps.
std::vector<ChannelEntry> sample() {
  return {
      {"#berlin", 50, "City talk"},
      {"#linux", 10, "Linux help"},
      {"#lin", 1, ""},
      {"#l-i-n", 500, ""},
      {"#nil", 900, "no match here"},
      {"&Lin", 2, ""},
      {"#misc", 5, "\x02" "L" "\x03" "4in\x0F" "ks and more"},
  };
}

TEST(Search, EmptyAndBlankQueriesListLargestFirst) {
  std::vector<ChannelEntry> entries;
  // Two channels share each user count, 0 to 99. Sorted downwards, results 2k and 2k+1 have 99-k
  // users, so index 149 (k = 74) has 25.
  for (int i = 0; i < 200; ++i) entries.push_back({"#c" + std::to_string(i), static_cast<std::uint32_t>(i / 2), ""});
  for (const char* query : {"", "   ", "\t\u3000 "}) {
    const auto found = search(entries, query, "#&", 150);
    ASSERT_EQ(found.size(), 150u);
    EXPECT_EQ(found[0].channel, "#c198");  // 99 users each for #c198 and #c199: by name
    EXPECT_EQ(found[1].channel, "#c199");
    EXPECT_EQ(found[149].users, 25u);
  }
}

TEST(Search, ShortQueriesAreSubstringFilters) {
  // #l-i-n has 500 users but is absent, because short queries allow no gaps. The next query shows
  // that surrounding blanks are trimmed.
  EXPECT_EQ(find(sample(), "LI"), (std::vector<std::string>{"#berlin", "#linux", "#misc", "&Lin", "#lin"}));
  EXPECT_EQ(find(sample(), " in "), (std::vector<std::string>{"#berlin", "#linux", "#misc", "&Lin", "#lin"}));
  EXPECT_EQ(find(sample(), "#"), (std::vector<std::string>{"#nil", "#l-i-n", "#berlin", "#linux", "#misc", "#lin"}));
  EXPECT_EQ(find(sample(), "zz"), std::vector<std::string>{});
  EXPECT_EQ(find(sample(), "li", "#&", 2), (std::vector<std::string>{"#berlin", "#linux"}));
}

TEST(Search, LongerQueriesRank) {
  // exact bare name, then prefix, then substring (name or plain topic), then by position
  EXPECT_EQ(find(sample(), "lin"),
            (std::vector<std::string>{"&Lin", "#lin", "#linux", "#misc", "#berlin", "#l-i-n"}));
  EXPECT_EQ(find(sample(), "LIN", "#&", 3), (std::vector<std::string>{"&Lin", "#lin", "#linux"}));
  // starting with a channel type: compared with the full name
  EXPECT_EQ(find(sample(), "#lin"), (std::vector<std::string>{"#lin", "#linux", "#l-i-n", "#berlin"}));
  EXPECT_EQ(find(sample(), "&lin"), (std::vector<std::string>{"&Lin"}));
}

TEST(Search, TiesFallBackToPositionThenUsersThenName) {
  // Positions count in the full name, type included: c in #ab-c is at 4, level with the topics, so
  // 7 users beat 3. Counted without the #, it would be at 3 and come first.
  const std::vector<ChannelEntry> entries = {
      {"#xaxbxc", 1, ""},  // abc ends at 6
      {"#abxxc", 1, ""},   // ends at 5
      {"#ab-c", 3, ""},    // ends at 4
      {"#zz", 7, "a b c"},  // topic, ends at 4
      {"#yy", 7, "a b c"},
  };
  EXPECT_EQ(find(entries, "abc"), (std::vector<std::string>{"#yy", "#zz", "#ab-c", "#abxxc", "#xaxbxc"}));
}

TEST(Search, LeadingChannelTypesAreAllStripped) {
  const std::vector<ChannelEntry> entries = {{"##kivo", 1, ""}, {"#&kivo", 2, ""}, {"#kivo-dev", 50, ""}};
  EXPECT_EQ(find(entries, "kivo"), (std::vector<std::string>{"#&kivo", "##kivo", "#kivo-dev"}));
  // With # as the only type, #&kivo is stripped to &kivo, which merely contains the query, so it
  // falls behind the prefix match #kivo-dev.
  EXPECT_EQ(find(entries, "KIVO", "#"), (std::vector<std::string>{"##kivo", "#kivo-dev", "#&kivo"}));
}

TEST(Search, TopicsMatchWithoutFormattingAndComeBackRaw) {
  const std::vector<ChannelEntry> entries = {{"#x", 1, "\x02Rust\x02 and \x1D\x03" "04,01C++\x03\x1D talk"}};
  const auto found = search(entries, "rust and c++", "#&", 150);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].topic, entries[0].topic);
  EXPECT_EQ(search(entries, "c+", "#&", 150).size(), 1u);
}

TEST(Search, UnicodeQueriesAreLowerCased) {
  const std::vector<ChannelEntry> entries = {{"#\xc3\xa4rger", 1, ""}, {"#ARGER", 2, ""}, {"#x", 3, "\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91"}};
  // #ARGER stays out: lower-casing keeps the accent, so ä and a remain different characters.
  EXPECT_EQ(find(entries, "\xc3\x84RG"), std::vector<std::string>{"#\xc3\xa4rger"});
  EXPECT_EQ(find(entries, "\xc3\x84R"), std::vector<std::string>{"#\xc3\xa4rger"});  // two characters: substring
  EXPECT_EQ(find(entries, "\xcf\x83\xce\xbf\xcf\x86"), std::vector<std::string>{"#x"});
}

TEST(Search, CharactersThatLowerCaseToAsciiAreFound) {
  // The Kelvin sign lower-cases to k, capital I with dot above to i and a combining dot.
  const std::vector<ChannelEntry> entries = {{"#a", 1, "\xe2\x84\xaaiwi"}, {"#b", 2, "\xc4\xb0stanbul"}, {"#c", 3, "nothing"}};
  EXPECT_EQ(find(entries, "kiw"), std::vector<std::string>{"#a"});
  EXPECT_EQ(find(entries, "k"), std::vector<std::string>{"#a"});
  EXPECT_EQ(find(entries, "i\xcc\x87"), std::vector<std::string>{"#b"});
  EXPECT_EQ(find(entries, "i\xcc\x87st"), std::vector<std::string>{"#b"});
  // Two characters must stand side by side; a gap is allowed only in longer queries.
  EXPECT_EQ(find(entries, "is"), std::vector<std::string>{});  // the dot stands between them
}

}  // namespace
}  // namespace kivo_core::channel_list
