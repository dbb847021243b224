/*
 * Decides whether a text holds the user's nickname or a configured word as a whole word, where the
 * rule's include and exclude lists allow it. The constructor sorts the words into two indexes,
 * exact and case-insensitive, grouped by first character. A text is prepared once, as bytes when
 * it is pure ASCII and as code points otherwise, and the matching templates run on that form.
 * Case-insensitive comparison uses an array of keys parallel to the characters, while word
 * boundaries are judged on the characters themselves, so both arrays must keep equal length and
 * positions.
 */
#include "mentions/matcher.hpp"

#include "mentions/characters.hpp"
#include "mentions/text.hpp"

#include <algorithm>
#include <type_traits>

namespace kivo_core::mentions {

namespace {

// Answers ASCII here without the table lookup, with the same result as lowercase_key: 'A' is 0x41
// and gives 0x61, 'a'.
char32_t key_of(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  return lowercase_key(c);
}

// Gives one key per character, even where the full lowercase form has several, so an index found
// in the keys is valid in the characters.
std::u32string keys_of(std::u32string_view characters) {
  std::u32string keys(characters.size(), U'\0');
  for (std::size_t i = 0; i < characters.size(); ++i) keys[i] = key_of(characters[i]);
  return keys;
}

bool is_ascii(std::string_view text) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass the comparison without
  // the cast.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr char32_t code_of(char c) { return static_cast<unsigned char>(c); }
constexpr char32_t code_of(char32_t c) { return c; }

// Different characters can share a bucket: 'a' is 97 and '!' is 33, and both give 33. A bucket
// therefore only narrows the candidates, and scan still compares the whole word.
std::size_t bucket_of(char32_t c) { return c % 64; }

template <class Char>
std::basic_string_view<Char> form(const Needle& needle) {
  if constexpr (std::is_same_v<Char, char>) {
    // Filled only for an ASCII needle, so callers working on bytes check the ascii flag first.
    return needle.narrow;
  } else {
    return needle.wide;
  }
}

// Whether the window of `length` characters at `at` has a non-word character or an end on
// either side.
template <class Char>
bool stands_alone(std::basic_string_view<Char> characters, std::size_t at, std::size_t length) {
  // For "bob" in "hi bob!", at is 3 and the neighbours are a space and '!', so it stands alone; in
  // "bobby" the following 'b' rejects it.
  if (at > 0 && is_word_character(code_of(characters[at - 1]))) return false;
  const std::size_t after = at + length;
  return after >= characters.size() || !is_word_character(code_of(characters[after]));
}

// Whether `needle` occurs as a whole word; `haystack` is the text's characters or their keys.
template <class Char>
bool occurs_as_word(std::basic_string_view<Char> haystack, std::basic_string_view<Char> characters,
                    const Needle& needle) {
  // ASCII text cannot contain a needle with other characters. Its narrow form is left empty, and
  // searching for that would succeed at once.
  if (std::is_same_v<Char, char> && !needle.ascii) return false;
  const std::basic_string_view<Char> pattern = form<Char>(needle);
  // Resumes one character after a rejected hit, because hits can overlap: "a-a" in "ba-a-a" fails
  // at 1, after the 'b', but stands alone at 3.
  for (std::size_t at = haystack.find(pattern); at != std::basic_string_view<Char>::npos;
       at = haystack.find(pattern, at + 1)) {
    if (stands_alone(characters, at, pattern.size())) return true;
  }
  return false;
}

}  // namespace

Needle::Needle(std::u32string characters) : wide(std::move(characters)) {
  ascii = std::all_of(wide.begin(), wide.end(), [](char32_t c) { return c < 0x80; });
  if (ascii) narrow.assign(wide.begin(), wide.end());
}

void MatchText::assign(std::string_view text) {
  assign_readable(readable_, text);
  // The flag tells which pair of buffers is current. The other pair may still hold an earlier
  // text, so readers must check the flag before choosing.
  ascii_ = is_ascii(readable_);
  if (ascii_) {
    lowered_.resize(readable_.size());
    std::transform(readable_.begin(), readable_.end(), lowered_.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; });
    return;
  }
  assign_decoded(characters_, readable_);
  keys_.resize(characters_.size());
  for (std::size_t i = 0; i < characters_.size(); ++i) keys_[i] = key_of(characters_[i]);
}

OwnNickname::OwnNickname(std::string_view nickname) {
  const std::u32string decoded = decode(nickname);
  // The trimmed view points into the decoded string, which must stay alive until both needles are
  // built. A blank nickname gives empty needles, which matches_in skips.
  const std::u32string_view trimmed = trim(decoded);
  characters_ = Needle(std::u32string(trimmed));
  keys_ = Needle(keys_of(trimmed));
}

MentionMatcher::MentionMatcher(const MentionRules& rules) : nickname_(rules.nickname) {
  for (const WordRule& rule : rules.word_rules) {
    // The index this rule's group will get if it is added below. When all its words are blank, no
    // word refers to the number and the next rule takes it.
    const auto group = static_cast<std::uint32_t>(groups_.size());
    Index& index = rule.case_insensitive ? case_insensitive_ : case_sensitive_;
    bool any = false;
    for (const std::string& text : rule.words) {
      const std::u32string decoded = decode(text);
      const std::u32string_view trimmed = trim(decoded);
      if (trimmed.empty()) continue;  // can never match
      index.words.push_back(Word{Needle(rule.case_insensitive ? keys_of(trimmed) : std::u32string(trimmed)), group});
      any = true;
    }
    if (any) groups_.push_back(Group{rule.include, rule.exclude});
  }
  for (Index* index : {&case_sensitive_, &case_insensitive_}) {
    // Taking the front of each pattern is valid because blank words were left out above.
    std::stable_sort(index->words.begin(), index->words.end(), [](const Word& a, const Word& b) {
      return bucket_of(a.pattern.wide.front()) < bucket_of(b.pattern.wide.front());
    });
    // Bucket b owns the words from starts[b] up to starts[b + 1]. With words in buckets 33, 33 and
    // 35, starts[33] is 0, starts[34] and starts[35] are 2, and starts[36] is 3. An empty bucket
    // thus has equal bounds, and the extra last entry closes the final bucket.
    std::size_t w = 0;
    for (std::size_t b = 0; b < bucket_count; ++b) {
      index->starts[b] = static_cast<std::uint32_t>(w);
      while (w < index->words.size() && bucket_of(index->words[w].pattern.wide.front()) == b) ++w;
    }
    index->starts[bucket_count] = static_cast<std::uint32_t>(w);
  }
}

template <class Char>
bool MentionMatcher::scan(const Index& index, std::basic_string_view<Char> haystack,
                          std::basic_string_view<Char> characters, const std::vector<std::uint8_t>& applicable) {
  if (index.words.empty()) return false;
  for (std::size_t at = 0; at < haystack.size(); ++at) {
    const std::size_t b = bucket_of(code_of(haystack[at]));
    for (std::uint32_t i = index.starts[b]; i < index.starts[b + 1]; ++i) {
      const Word& word = index.words[i];
      if (std::is_same_v<Char, char> && !word.pattern.ascii) continue;
      const std::basic_string_view<Char> pattern = form<Char>(word.pattern);
      const std::size_t length = pattern.size();
      // The subtraction cannot wrap, since at is below the size. The cheap tests come before the
      // comparison.
      if (!applicable[word.group] || length > haystack.size() - at) continue;
      if (haystack.compare(at, length, pattern) == 0 && stands_alone(characters, at, length)) return true;
    }
  }
  return false;
}

bool MentionMatcher::matches(const MatchContext& context, std::string_view text) const {
  return matches(context, MatchText(text));
}

bool MentionMatcher::matches(const MatchContext& context, const MatchText& text) const {
  // Without a nickname the span is empty, so only the word rules are tried.
  if (context.own_nickname.empty()) return matches_any(context, {}, text);
  const OwnNickname nickname(context.own_nickname);
  // The span refers to the local nickname and is valid only during this call.
  return matches_any(context, std::span(&nickname, 1), text);
}

bool MentionMatcher::matches_any(const MatchContext& context, std::span<const OwnNickname> nicknames,
                                 const MatchText& text) const {
  if (text.ascii_) return matches_in<char>(context, nicknames, text.readable_, text.lowered_);
  return matches_in<char32_t>(context, nicknames, text.characters_, text.keys_);
}

template <class Char>
bool MentionMatcher::matches_in(const MatchContext& context, std::span<const OwnNickname> nicknames,
                                std::basic_string_view<Char> characters, std::basic_string_view<Char> keys) const {
  if (!nicknames.empty() && applies(nickname_.include, nickname_.exclude, context)) {
    for (const OwnNickname& nickname : nicknames) {
      // An empty pattern would be found at every position.
      if (nickname.characters_.wide.empty()) continue;
      const bool found = nickname_.case_insensitive ? occurs_as_word(keys, characters, nickname.keys_)
                                                    : occurs_as_word(characters, characters, nickname.characters_);
      if (found) return true;
    }
  }
  if (groups_.empty()) return false;
  // Each group's conditions are evaluated once here, so scan needs only a lookup per candidate
  // word.
  std::vector<std::uint8_t> applicable(groups_.size());
  bool any = false;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    applicable[g] = applies(groups_[g].include, groups_[g].exclude, context) ? 1 : 0;
    any = any || applicable[g];
  }
  if (!any) return false;
  return scan(case_insensitive_, keys, characters, applicable) ||
         scan(case_sensitive_, characters, characters, applicable);
}

}  // namespace kivo_core::mentions
