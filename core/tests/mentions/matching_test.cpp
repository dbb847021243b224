/*
 * Runs mention rules over message texts in two ways that must agree: the plain evaluation in
 * MentionRules::matches and the MentionMatcher prepared from the same rules. Small builders make
 * the contexts and rules, and a shared table pairs them with the expected answer. Further tests
 * look at the readable form of a text, in which formatting codes are gone and web addresses
 * blanked, and at one prepared text matched against several nicknames. The last test covers
 * MonitorRules, which use the same include and exclude scopes to choose channels.
 */
#include "mentions/matcher.hpp"
#include "mentions/rules.hpp"
#include "mentions/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::mentions {
namespace {

// Where most cases take place: alice writes in #kivo on the server "Home"; the user is "nick".
MatchContext at(std::string_view channel = "#kivo", std::string_view user = "alice", std::string_view own = "nick",
                std::string_view server = "Home", Casemapping mapping = Casemapping::rfc1459) {
  // The arguments come in a different order from the fields: at() leads with the channel,
  // MatchContext with the server. The mapping decides which channel names are equal: under rfc1459
  // "#Foo[1]" equals "#foo{1}" and "#a^" equals "#A~", while ascii keeps the first pair apart and
  // rfc1459_strict the second.
  return MatchContext{server, channel, user, own, mapping};
}

MentionRules words(std::vector<std::string> list, bool case_insensitive = false, Inclusivities include = {},
                   Inclusivities exclude = {}) {
  MentionRules r;
  // Only the word list is set, so the nickname rule keeps its defaults and still applies: with the
  // default context, "nick" as a whole word is a mention whatever the words are.
  r.word_rules.push_back(WordRule{std::move(list), case_insensitive, std::move(include), std::move(exclude)});
  return r;
}

MentionRules nickname(Inclusivities include, Inclusivities exclude, bool case_insensitive = true) {
  MentionRules r;
  r.nickname = NicknameRule{std::move(include), std::move(exclude), case_insensitive};
  return r;
}

// A case-insensitive word rule that applies outside #ops only, then a case-sensitive one.
MentionRules two_rules(std::vector<std::string> first, std::vector<std::string> second) {
  MentionRules r;
  r.word_rules.push_back(WordRule{std::move(first), true, {}, Inclusivities{{"#ops"}, {}, {}}});
  r.word_rules.push_back(WordRule{std::move(second), false, {}, {}});
  return r;
}

// The lists stand in the order channels, servers, criteria. An entry is used as written, so "
// #ops" with its leading space doesn't match #ops, whereas words and nicknames are trimmed.
Inclusivities channels(std::vector<std::string> list) { return Inclusivities{std::move(list), {}, {}}; }
Inclusivities servers(std::vector<std::string> list) { return Inclusivities{{}, std::move(list), {}}; }
// A criterion holds users, channels and one server. An empty part sets no condition, but a
// criterion with all three empty matches nothing. "*" among the users matches even an empty user
// name, while as the server it is plain text and matches a server called "*", not "Home".
Inclusivities criteria(std::vector<Criterion> list) { return Inclusivities{{}, {}, std::move(list)}; }
// As an exclude list this removes a rule from all servers, so the include list alone decides: with
// include "#ops" the rule applies in #ops and not in #kivo.
const Inclusivities everywhere = servers({"*"});

struct Case {
  std::string text;
  MentionRules rules;
  MatchContext context;
  bool mention;
};

// Every case is checked against the plain evaluation and against the prepared matcher.
const std::vector<Case>& cases() {
  // An empty `{}` for the rules means the defaults: the own nickname matches in any letter case
  // and everywhere, and there are no words. Literals are split after some escapes because a
  // hexadecimal escape takes every hexadecimal digit that follows: "\x01ACTION" would take the A
  // and the C into the number.
  static const std::vector<Case> all = {
      // The CTCP ACTION wrapper.
      {"\x01" "ACTION waves at nick\x01", {}, at(), true},
      {"\x01" "ACTION waves at nick", {}, at(), true},  // 0x01 and the space are non-word characters
      {"\x01" "ACTION hi\x01", words({"ACTION"}), at(), false},  // the wrapper goes
      {"\x01" "ACTION hi", words({"ACTION"}), at(), true},     // no final 0x01: stays whole
      {"\x01" "ACTION ", words({"ACTION"}), at(), true},        // exactly the prefix: stays whole
      {"\x01" "ACTION \x01", words({"ACTION"}), at(), false},   // nine bytes: nothing inside
      {"\x01" "ACTION nick\x01" "x\x01", {}, at(), true},

      // Formatting codes.
      {"\x02nick\x02: hi", {}, at(), true},
      {"ni\x02" "ck", {}, at(), true},
      {"n\x0Fi\x11" "c\x16\x1D\x1E\x1Fk", {}, at(), true},
      {"\x03" "04nick", {}, at(), true},
      {"\x03" "04,12nick", {}, at(), true},
      {"\x03" "041nick", {}, at(), false},  // a third digit remains
      {"\x03" "12,nick", {}, at(), true},   // the comma remains
      {"\x03" "4,123nick", {}, at(), false},
      {"\x03" ",04nick", {}, at(), false},  // no foreground digit: ",04" remains
      {"\x03" "04\x02nick", {}, at(), true},
      {"\x03\x03" "3nick", {}, at(), true},
      {"\x03\xd9\xa3nick", {}, at(), false},  // an Arabic-Indic digit is not a colour digit
      {"\x04,FF0000nick", {}, at(), true},
      {"\x04" "ABCDEF0nick", {}, at(), false},  // a seventh hexadecimal digit remains
      {"\x04" "a,bnick", {}, at(), true},
      {"\x04" "cafe", words({"cafe"}), at(), false},  // the word's letters are hexadecimal digits
      {"\x04 cafe", words({"cafe"}), at(), true},
      {"\x04" "0,0,cafe", words({"cafe"}), at(), true},
      {"tab\tnick\nline\x7f", {}, at(), true},  // other control characters remain, as non-word ones

      // Web addresses are blanked to the next space.
      {"look http://x/nick", {}, at(), false},
      {"nick:HTTPS://x", {}, at(), true},
      {"http://x\tnick", {}, at(), false},  // a tab does not cut
      {"hTtP://a nick", {}, at(), true},
      {"see https://x  nick", {}, at(), true},
      {"xhttp://nick", words({"x"}), at(), true},
      {"nick.http:/x", {}, at(), true},  // not a scheme
      {"https:/ /nick http//nick", {}, at(), true},
      {"ahttps://b", words({"a", "b"}), at(), true},
      {"zhttps://nick", words({"z"}, false, {}, {}), at("#kivo", "alice", ""), true},

      // Whole words.
      {"nicky", {}, at(), false},
      {"nick_", {}, at(), false},
      {"_nick", {}, at(), false},
      {"nick1", {}, at(), false},
      {"nické", {}, at(), false},
      {"nick²", {}, at(), false},  // another number
      {"nickⅫ", {}, at(), false},  // a letter number
      {"@nick:", {}, at(), true},
      {"nick-", {}, at(), true},
      {"(nick)", {}, at(), true},
      {"nick's", {}, at(), true},
      {"nick’s", {}, at(), true},
      {"\xffnick", {}, at(), true},  // an invalid byte is no word character
      {"", {}, at(), false},
      {"hi nick", {}, at("#kivo", "alice", " nick\t"), true},  // the own nickname is trimmed too

      // Other scripts.
      {"привет, Влад!", {}, at("#kivo", "alice", "влад"), true},
      {"Владимир", {}, at("#kivo", "alice", "Влад"), false},
      {"你好nick", {}, at(), false},   // ideographs are letters
      {"你好、nick。", {}, at(), true},  // ideographic punctuation is not
      {"ภาษาไทย", words({"ไทย"}), at(), false},
      {"ไทย ดี", words({"ไทย"}), at(), true},
      {"مرحبا، صديقي", words({"مرحبا"}), at(), true},
      {"٣مرحبا", words({"مرحبا"}), at(), false},
      {"ΣΟΦΙΑ!", {}, at("#kivo", "alice", "σοφια"), true},
      {"नमस्ते", words({"नमस्त"}), at(), false},  // a vowel sign is alphabetic: the word goes on
      {"नमस्ते!", words({"नमस्ते"}), at(), true},

      // Letter case.
      {"NICK", {}, at(), true},
      {"NICK", nickname({}, {}, false), at(), false},
      {"nick", nickname({}, {}, false), at(), true},
      {"Deploy", words({"deploy"}), at(), false},
      {"Deploy", words({"deploy"}, true), at(), true},
      {"STRASSE", words({"straße"}, true), at(), false},  // character by character
      {"STRAẞE", words({"straße"}, true), at(), true},
      {"İSTANBUL", words({"İstanbul"}, true), at(), true},
      {"istanbul", words({"İstanbul"}, true), at(), false},  // İ lowercases to two characters
      {"ǅ", words({"ǆ"}, true), at(), true},
      {"Ω", words({"ω"}, true), at(), true},

      // The words themselves.
      {"deploy now", words({"  deploy "}), at(), true},
      {"deploy", words({"\xc2\xa0" "deploy\xe3\x80\x80"}), at(), true},
      {"   ", words({"   ", ""}), at(), false},
      {"good  morning", words({"good morning"}), at(), false},
      {"good morning!", words({"good morning"}), at(), true},
      {"a - b", words({"-"}), at(), true},
      {"a-b", words({"-"}), at(), false},  // only the characters around the word are tested
      {"x", words({}), at(), false},
      {"nope deploy", words({"nah", "deploy"}), at(), true},
      {"dep", words({"deploy"}), at(), false},
      {"a!", words({"!b", "a"}), at(), true},  // '!' and 'a' are 64 apart
      {"xa!b", words({"a", "!b"}), at(), false},
      {"SHIP deploy", two_rules({"Deploy"}, {"Ship"}), at(), true},
      {"SHIP", two_rules({"Deploy"}, {"Ship"}), at(), false},
      {"Ship", two_rules({"Deploy"}, {"Ship"}), at("#ops"), true},
      {"deploy", two_rules({"Deploy"}, {"Ship"}), at("#ops"), false},  // that rule does not apply here
      {"deploy", two_rules({"Deploy"}, {"Ship"}), at("#OPS", "a", "n", "s", Casemapping::ascii), false},

      // The own nickname.
      {"nick deploy", words({"deploy"}), at("#kivo", "alice", ""), true},
      {"nick", {}, at("#kivo", "alice", ""), false},
      {"nick", nickname({}, channels({"*"})), at(), false},
      {"nick deploy", [] {
         // The excluded channel "*" switches the nickname rule off, yet the row expects a mention
         // through "deploy": the nickname's scope doesn't reach the word rules.
         MentionRules r = words({"deploy"});
         r.nickname.exclude = channels({"*"});
         return r;
       }(), at(), true},

      // Scopes: an include list only restores what the exclude list removed.
      {"nick", nickname(channels({"#ops"}), {}), at("#kivo"), true},
      {"nick", nickname(channels({"#ops"}), everywhere), at("#kivo"), false},
      {"nick", nickname(channels({"#ops"}), everywhere), at("#ops"), true},
      {"nick", nickname(channels({"#ops"}), everywhere), at("#OPS", "alice", "nick", "Work"), true},
      {"nick", nickname(channels({" #ops"}), everywhere), at("#ops"), false},  // entries are not trimmed
      {"nick", nickname(channels({"*"}), everywhere), at(""), true},
      {"deploy", words({"deploy"}, false, {}, channels({"#kivo"})), at("#KIVO"), false},
      {"deploy", words({"deploy"}, false, {}, channels({"#kivo"})), at("#other"), true},
      // Channel and user names fold with the server's case mapping.
      {"nick", nickname(channels({"#Foo[1]"}), everywhere), at("#foo{1}"), true},
      {"nick", nickname(channels({"#Foo[1]"}), everywhere), at("#foo{1}", "alice", "nick", "Home", Casemapping::ascii),
       false},
      {"nick", nickname(channels({"#a^"}), everywhere), at("#A~"), true},
      {"nick", nickname(channels({"#a^"}), everywhere),
       at("#A~", "alice", "nick", "Home", Casemapping::rfc1459_strict), false},
      // Server names compare exactly.
      {"nick", nickname(servers({"Home"}), everywhere), at(), true},
      {"nick", nickname(servers({"Home"}), everywhere), at("#kivo", "alice", "nick", "home"), false},
      {"nick", nickname({}, servers({"Home"})), at("#kivo", "alice", "nick", "Work"), true},
      // Criteria: every non-empty part must hold.
      {"nick", nickname(criteria({{{"alice"}, {}, ""}}), everywhere), at("#any", "alice", "nick", "Any"), true},
      {"nick", nickname(criteria({{{"alice"}, {}, ""}}), everywhere), at("#any", "ALICE"), true},
      {"nick", nickname(criteria({{{"alice"}, {}, ""}}), everywhere), at("#any", "bob"), false},
      {"nick", nickname(criteria({{{}, {}, ""}}), everywhere), at(), false},
      {"nick", nickname(criteria({{{}, {}, "*"}}), everywhere), at(), false},
      {"nick", nickname(criteria({{{}, {}, "*"}}), everywhere), at("#kivo", "alice", "nick", "*"), true},
      {"nick", nickname(criteria({{{"*"}, {}, ""}}), everywhere), at("#kivo", ""), true},
      {"nick", nickname(criteria({{{"alice"}, {}, ""}}), everywhere), at("#kivo", ""), false},
      {"nick", nickname({}, criteria({{{"alice"}, {"#ops"}, "Home"}})), at("#kivo"), true},
      {"nick", nickname({}, criteria({{{"alice"}, {"#ops"}, "Home"}})), at("#ops"), false},
      {"nick", nickname({}, criteria({{{"alice"}, {"#ops"}, "Home"}})), at("#ops", "bob"), true},
      {"nick", nickname({}, criteria({{{"alice"}, {"#ops"}, "Home"}})), at("#ops", "alice", "nick", "Work"), true},
      {"nick", nickname({}, criteria({{{"bob", "alice"}, {"#x", "*"}, ""}, {{}, {}, ""}})), at(), false},
  };
  return all;
}

TEST(Matching, Table) {
  for (const Case& c : cases()) {
    const std::string where = "text '" + c.text + "' own '" + std::string(c.context.own_nickname) + "' in " +
                              std::string(c.context.channel) + " on " + std::string(c.context.server_name) +
                              " from " + std::string(c.context.user) + " rules " + to_json(c.rules);
    // Both results are compared with the written answer, not only with each other, so a mistake
    // the two share shows as well.
    EXPECT_EQ(c.rules.matches(c.context, c.text), c.mention) << where;
    const MentionMatcher matcher(c.rules);
    EXPECT_EQ(matcher.matches(c.context, c.text), c.mention) << "prepared: " << where;
  }
}

TEST(Matching, OnePreparedTextServesSeveralNicknames) {
  const MentionMatcher matcher{MentionRules{}};
  // The text reads "Nick2: ask nick" once the bold codes go. "nick2" matches the start and "nick"
  // the end; the "Nick" in "Nick2" doesn't count because a digit follows it. "ask nick2" isn't
  // there as one run of characters, though its two words are.
  const MatchText text("\x02" "Nick2\x02: ask nick");
  EXPECT_TRUE(matcher.matches(at("#kivo", "alice", "nick2"), text));
  EXPECT_TRUE(matcher.matches(at("#kivo", "alice", "nick"), text));
  EXPECT_FALSE(matcher.matches(at("#kivo", "alice", "ask nick2"), text));
  EXPECT_FALSE(matcher.matches(at("#kivo", "alice", "other"), text));
}

TEST(Matching, ReadableText) {
  struct Case {
    std::string_view text;
    std::string readable;
  };
  const Case cases[] = {
      {"\x01" "ACTION \x02hi\x02\x01", "hi"},
      {"a https://x.y/z b", "a " + std::string(13, ' ') + " b"},
      {"a  b\tHTTP://x", "a  b\t" + std::string(8, ' ')},
      {"é:http://é é", "é:" + std::string(9, ' ') + " é"},
      {"\x03" "04,05x\x03" "1,x\x04" "123456789", "x,x789"},
      {"\x03", ""},
      {"\x04,", ","},
      // Codes and links past the first eight bytes, and a control character that is no code.
      {"0123456789\x02" "abcdefgh\tij\x03" "12kl\x1f", "0123456789abcdefgh\tijkl"},
      {"xhttps://a http://b", "x" + std::string(18, ' ')},
      {"hhttps://x hTTp://", "h" + std::string(9, ' ') + std::string(8, ' ')},
      {"http:/ /x https//y ://z ftp://w", "http:/ /x https//y ://z ftp://w"},
      {"http://a\x02" "b c", std::string(9, ' ') + " c"},
      {"http:// http://", std::string(15, ' ')},
  };
  for (const Case& c : cases) EXPECT_EQ(readable(c.text), c.readable) << c.text;
}

// The prepared path (nicknames decoded once, one text buffer reused row after row, ASCII texts
// matched on their bytes) against the plain evaluation, for every pair of nicknames.
TEST(Matching, PreparedNicknamesAgreeWithThePlainEvaluation) {
  // The Kelvin sign lowercases to a plain k and U+0130 to two characters, "ki\x02vo" holds a
  // formatting code, " kivo\t" needs trimming and the last nickname is empty. Nine nicknames give
  // 81 ordered pairs for each text, each paired with itself as well.
  const std::vector<std::string> nicknames = {
      "kivo", "\u212Aivo" /* KELVIN SIGN */, "\u0130vo", "ki\x02vo", " kivo\t", "K", "\u00e9", "\u01c5", ""};
  const std::vector<std::string> texts = {
      "kivo",  "KIVO: hi",  "\u212Aivo here",  "\u0130vo",  "ivo and i\u0307vo",  "ki\x02vo",
      "see http://kivo.example, kivo",  "https://kivo",  "\x01" "ACTION pokes KIVO\x01",  "kivo_ kivo\u00e9",
      "\u00e9 kivo",  "\xff kivo",  "",  "\x03" "04kivo",  "k",  "K.",  "\u212A",  "\u00c9!",  "\u01c4 \u01c6",
      "ok OK \u03a9 \u03c9 stra\u00dfe STRASSE \u1e9e \u0130stanbul istanbul \u212Aelvin kelvin",
  };
  MentionRules cased;
  cased.nickname.case_insensitive = false;
  MentionRules with_words = two_rules({"kelvin", "\u0130stanbul", "stra\u00dfe", "\u01c6"}, {"K", "\u03a9", "ok"});
  // A third rule whose first word overlaps the first rule: once folded, the Kelvin sign before
  // "elvin" gives the same word as "kelvin".
  with_words.word_rules.push_back(WordRule{{"\u212Aelvin", " Deploy "}, true, {}, {}});
  const MentionRules rule_sets[] = {MentionRules{}, cased, with_words};

  int mentioned = 0;
  int not_mentioned = 0;
  for (const MentionRules& rules : rule_sets) {
    const MentionMatcher matcher(rules);
    // One buffer serves all the texts of a rule set, short ones after long ones and an empty one
    // in between. Anything left over from the previous text could show as a difference from the
    // plain evaluation, which gets the body itself each time.
    MatchText text;
    for (const std::string& body : texts) {
      text.assign(body);
      for (const std::string& first : nicknames) {
        for (const std::string& second : nicknames) {
          // Matching any of two nicknames must equal matching either alone. The word rules take
          // part in both calls, so a text that matches by a word is expected to match for every
          // pair.
          const bool expected = rules.matches(at("#kivo", "alice", first), body) ||
                                rules.matches(at("#kivo", "alice", second), body);
          const OwnNickname both[] = {OwnNickname(first), OwnNickname(second)};
          EXPECT_EQ(matcher.matches_any(at("#kivo", "alice", ""), both, text), expected)
              << "text '" << body << "' nicknames '" << first << "' '" << second << "' rules " << to_json(rules);
          (expected ? mentioned : not_mentioned) += 1;
        }
      }
      // An empty list must act like an empty own nickname: word rules can still match, the
      // nickname rule can't.
      EXPECT_EQ(matcher.matches_any(at("#kivo", "alice", ""), {}, text), rules.matches(at("#kivo", "alice", ""), body))
          << "no nickname, text '" << body << "' rules " << to_json(rules);
    }
  }
  // With 3 rule sets, 20 texts and 81 pairs there are 4860 comparisons; asking for more than 100
  // of each answer keeps the agreement from resting on two sides that just say the same thing
  // every time.
  EXPECT_GT(mentioned, 100);
  EXPECT_GT(not_mentioned, 100);

  // The cases the ASCII path must not lose.
  const MentionMatcher plain{MentionRules{}};
  // The nickname isn't ASCII but the text is. The Kelvin sign lowercases to k, so "KIVO" matches;
  // a shortcut that skipped non-ASCII nicknames for ASCII texts would lose this. Without folding,
  // the two are different characters.
  const OwnNickname kelvin[] = {OwnNickname("\u212Aivo")};
  EXPECT_TRUE(plain.matches_any(at(), kelvin, MatchText("ping KIVO")));
  EXPECT_FALSE(MentionMatcher(cased).matches_any(at(), kelvin, MatchText("ping Kivo")));
  const OwnNickname dotted[] = {OwnNickname("\u0130vo")};
  EXPECT_FALSE(plain.matches_any(at(), dotted, MatchText("ping ivo")));
  EXPECT_FALSE(plain.matches_any(at(), dotted, MatchText("ping i\u0307vo")));  // character by character
  EXPECT_TRUE(plain.matches_any(at(), dotted, MatchText("ping \u0130VO")));
}

TEST(Matching, MonitorRules) {
  // There is no sender or own nickname here, so both are empty and the scopes have to work without
  // them. Default rules exclude nothing and so monitor the channel.
  const MatchContext channel{"Home", "#Ops", "", "", Casemapping::rfc1459};
  EXPECT_TRUE(MonitorRules{}.monitors(channel));

  MonitorRules nothing;
  // "*" with no include list removes every channel. The two sets below start as copies of this
  // one, so only their include lists can bring a channel back.
  nothing.exclude = channels({"*"});
  EXPECT_FALSE(nothing.monitors(channel));

  MonitorRules only_ops = nothing;
  only_ops.include = channels({"#ops"});
  EXPECT_TRUE(only_ops.monitors(channel));
  EXPECT_FALSE(only_ops.monitors(MatchContext{"Home", "#kivo", "", "", Casemapping::rfc1459}));

  MonitorRules any_user = nothing;
  // With an empty user name, "*" still holds, but "alice" doesn't.
  any_user.include = criteria({{{"*"}, {}, ""}});
  EXPECT_TRUE(any_user.monitors(channel));
  any_user.include = criteria({{{"alice"}, {}, ""}});
  EXPECT_FALSE(any_user.monitors(channel));
}

}  // namespace
}  // namespace kivo_core::mentions
