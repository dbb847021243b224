/*
 * Checks how mention and monitor rules turn into JSON and back. The writer is held to exact texts,
 * with the defaults spelled out, and a varied set of rules must survive a round trip unchanged.
 * The reader is driven by tables whose rows give either the rules to expect or the exact error
 * sentence, for objects, positional arrays, unknown and repeated keys and wrong types.
 */
#include "mentions/rules.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::mentions {
namespace {

constexpr std::string_view empty_scope = R"({"channels":[],"servers":[],"criteria":[]})";

// Replaces each '@' in the pattern by the empty scope above, which keeps the expected texts short;
// a pattern can't hold an '@' of its own.
std::string with_scopes(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == '@') out += empty_scope;
    else out += c;
  }
  return out;
}

// A text to read and the rules it gives, or nothing when the read fails with `error`.
template <class Rules>
struct ReadCase {
  // An empty `rules` marks a row that must fail; `error` is looked at only then, which is why the
  // rows that succeed leave it "".
  std::string_view text;
  std::optional<Rules> rules;
  std::string_view error;
};

// Reads each case's text with `read` and checks the rules or the error sentence.
template <class Rules, std::size_t N>
void expect_reads(const ReadCase<Rules> (&cases)[N], json::ReadResult<Rules> (*read)(std::string_view)) {
  // The readers are overloaded for text and for a parsed value; the pointer type of `read` picks
  // the text one. A failed ASSERT leaves this function, so a failed read is never dereferenced and
  // the rows after it aren't run.
  for (const ReadCase<Rules>& c : cases) {
    auto got = read(c.text);
    if (c.rules) {
      ASSERT_TRUE(got) << c.text << " -> " << got.error().text;
      EXPECT_EQ(*got, *c.rules) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().text, c.error) << c.text;
    }
  }
}

TEST(RulesJson, DefaultsAreWrittenInFull) {
  EXPECT_EQ(to_json(MentionRules{}),
            with_scopes(R"({"nickname":{"include":@,"exclude":@,"caseInsensitive":true},"matches":[]})"));
  EXPECT_EQ(to_json(MonitorRules{}), with_scopes(R"({"include":@,"exclude":@})"));

  MentionRules one_word;
  // A default word rule is case-sensitive, while the default nickname rule is case-insensitive.
  one_word.word_rules.push_back(WordRule{});
  EXPECT_EQ(to_json(one_word),
            with_scopes(R"({"nickname":{"include":@,"exclude":@,"caseInsensitive":true},)"
                        R"("matches":[{"words":[],"caseInsensitive":false,"include":@,"exclude":@}]})"));
}

MentionRules varied_mention_rules() {
  // Repeats, an empty name and spaces around words must come back as they are, neither trimmed nor
  // merged. Quotes, a backslash, a tab, 0x01 and 0x7F put the escaping of strings to the test.
  MentionRules r;
  r.nickname.case_insensitive = false;
  r.nickname.include.channels = {"#ops", "#Ops", "#ops", ""};
  r.nickname.exclude.servers = {"*", "Home Net"};
  r.nickname.exclude.criteria = {
      Criterion{{"alice", "*"}, {"#a"}, "Work"},
      Criterion{{}, {}, ""},
      Criterion{{" spaced "}, {}, "\"quoted\"\\"},
  };
  WordRule deploy;
  deploy.words = {"deploy", "  deploy ", "", "good morning", "straße", "tab\there", "\x01" "ctcp\x7f"};
  deploy.case_insensitive = true;
  deploy.include.criteria = {Criterion{{"bob"}, {"#x", "#y"}, ""}};
  WordRule empty;
  WordRule cyrillic;
  cyrillic.words = {"привет", "你好", "é"};
  cyrillic.exclude.channels = {"*"};
  r.word_rules = {deploy, empty, cyrillic, deploy};
  return r;
}

TEST(RulesJson, VariedDocumentsSurviveARoundTrip) {
  const MentionRules mention = varied_mention_rules();
  const std::string text = to_json(mention);
  auto back = read_mention_rules(text);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, mention);
  // Writing the result again must give the same text, byte for byte.
  EXPECT_EQ(to_json(*back), text);

  MonitorRules monitor;
  monitor.include = mention.nickname.exclude;
  monitor.exclude.channels = {"*"};
  auto monitor_back = read_monitor_rules(to_json(monitor));
  ASSERT_TRUE(monitor_back) << monitor_back.error().text;
  EXPECT_EQ(*monitor_back, monitor);
}

TEST(RulesJson, ReadsAParsedValueLikeText) {
  const std::string text = to_json(varied_mention_rules());
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  auto rules = read_mention_rules(*value);
  ASSERT_TRUE(rules);
  EXPECT_EQ(*rules, varied_mention_rules());

  // Parsing accepts a repeated key without complaint, so the refusal comes from the rules reader.
  auto duplicate = json::parse(R"({"include":{},"include":{}})");
  ASSERT_TRUE(duplicate);
  auto monitor = read_monitor_rules(*duplicate);
  ASSERT_FALSE(monitor);
  EXPECT_EQ(monitor.error().text, "duplicate field `include`");
}

TEST(RulesJson, ReaderTable) {
  MentionRules case_sensitive_nick;
  case_sensitive_nick.nickname.case_insensitive = false;

  MentionRules empty_word_rule;
  empty_word_rule.word_rules.push_back(WordRule{});

  MentionRules word_a;
  word_a.word_rules.push_back(WordRule{{"a"}, false, {}, {}});

  // Expected from the array form in the table, where fields go by position. The outer array is
  // nickname, then matches; the word rule reads ["w"] as words, true as caseInsensitive, {} as
  // include and [[],[],[{"users":["u"]}]] as exclude, whose third place is the criteria. The
  // nickname's include [["#a"]] stops after the channels.
  MentionRules positional;
  positional.nickname.include.channels = {"#a"};
  positional.nickname.case_insensitive = true;
  positional.word_rules.push_back(WordRule{{"w"}, true, {}, {}});
  positional.word_rules.back().exclude.criteria = {Criterion{{"u"}, {}, ""}};

  using Case = ReadCase<MentionRules>;
  // Fields left out take their defaults, so "{}" and "[]" both give MentionRules{}. An unknown key
  // such as "enabled" is skipped whether its value is true or an object, but a known key with null
  // is a wrong type, not a missing field. An array can't have more elements than there are fields:
  // two for the whole document, four for a word rule. Columns count from 1, so the x in "{} x" is
  // at column 4.
  const Case cases[] = {
      {"{}", MentionRules{}, ""},
      {" {} \t\r\n", MentionRules{}, ""},
      {"[]", MentionRules{}, ""},
      {R"({"nickname":{"caseInsensitive":false}})", case_sensitive_nick, ""},
      {R"({"matches":[{}]})", empty_word_rule, ""},
      {R"({"matches":[[]]})", empty_word_rule, ""},
      {R"({"enabled":true,"matches":[{"words":["a"],"enabled":{"x":[1,null]}}],"nickname":{}})", word_a, ""},
      {R"([{"include":[["#a"]]},[[["w"],true,{},[[],[],[{"users":["u"]}]]]]])", positional, ""},
      // Wrong types anywhere refuse the whole document.
      {"null", std::nullopt, "invalid type: null, expected struct MentionRules"},
      {R"("x")", std::nullopt, R"(invalid type: string "x", expected struct MentionRules)"},
      {R"({"nickname":5})", std::nullopt, "invalid type: integer `5`, expected struct NicknameRule"},
      {R"({"nickname":null})", std::nullopt, "invalid type: null, expected struct NicknameRule"},
      {R"({"nickname":{"include":true}})", std::nullopt, "invalid type: boolean `true`, expected struct Inclusivities"},
      {R"({"nickname":{"caseInsensitive":"true"}})", std::nullopt,
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"nickname":{"exclude":{"criteria":["x"]}}})", std::nullopt,
       R"(invalid type: string "x", expected struct Criterion)"},
      {R"({"nickname":{"exclude":{"criteria":[{"server":null}]}}})", std::nullopt,
       "invalid type: null, expected a string"},
      {R"({"matches":{}})", std::nullopt, "invalid type: map, expected a sequence"},
      {R"({"matches":[5]})", std::nullopt, "invalid type: integer `5`, expected struct WordRule"},
      {R"({"matches":[{"words":["a",1]}]})", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"({"matches":[{"words":"a"}]})", std::nullopt, R"(invalid type: string "a", expected a sequence)"},
      // A key twice, at any depth.
      {R"({"nickname":{},"nickname":{}})", std::nullopt, "duplicate field `nickname`"},
      {R"({"matches":[{"words":[],"caseInsensitive":true,"words":[]}]})", std::nullopt, "duplicate field `words`"},
      // The positional form may stop early but not run long.
      {"[{},[],1]", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"({"matches":[[[],false,{},{},5]]})", std::nullopt, "invalid length 5, expected fewer elements in array"},
      // Exactly one value.
      {"{} x", std::nullopt, "trailing characters at line 1 column 4"},
      {"{}{}", std::nullopt, "trailing characters at line 1 column 3"},
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
  };
  expect_reads(cases, read_mention_rules);
}

TEST(RulesJson, MonitorReaderTable) {
  MonitorRules include_a;
  include_a.include.channels = {"#a"};
  using Case = ReadCase<MonitorRules>;
  // The key "nickname" is unknown to monitor rules, so its value 1 is skipped instead of refused.
  // There are two fields, so a third element is one too many.
  const Case cases[] = {
      {"[]", MonitorRules{}, ""},
      {"{}", MonitorRules{}, ""},
      {R"({"exclude":{},"include":{"channels":["#a"]},"nickname":1})", include_a, ""},
      {R"([{"channels":["#a"]}])", include_a, ""},
      {"5", std::nullopt, "invalid type: integer `5`, expected struct MonitorRules"},
      {"[{},{},{}]", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"({"include":{"servers":[null]}})", std::nullopt, "invalid type: null, expected a string"},
  };
  expect_reads(cases, read_monitor_rules);
}

TEST(RulesJson, UnknownKeysAreDroppedOnTheNextWrite) {
  // Reading skips both "enabled" keys, so a later write loses them; caseInsensitive, false instead
  // of its default, shows that the known key beside one is still read.
  auto rules = read_mention_rules(R"({"enabled":true,"nickname":{"enabled":false,"caseInsensitive":false}})");
  ASSERT_TRUE(rules);
  const std::string text = to_json(*rules);
  EXPECT_EQ(text.find("enabled"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("caseInsensitive":false)"), std::string::npos) << text;
}

}  // namespace
}  // namespace kivo_core::mentions
