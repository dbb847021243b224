#include "mentions/matcher.hpp"

#include "mentions/characters.hpp"
#include "mentions/text.hpp"

#include <algorithm>

namespace kivo_core::mentions {

namespace {

std::u32string keys_of(std::u32string_view characters) {
  std::u32string keys(characters.size(), U'\0');
  for (std::size_t i = 0; i < characters.size(); ++i) keys[i] = lowercase_key(characters[i]);
  return keys;
}

std::size_t bucket_of(char32_t c) { return c % 64; }

// Whether the window of `length` characters at `at` has a non-word character or an end on
// either side.
bool stands_alone(std::u32string_view characters, std::size_t at, std::size_t length) {
  if (at > 0 && is_word_character(characters[at - 1])) return false;
  const std::size_t after = at + length;
  return after >= characters.size() || !is_word_character(characters[after]);
}

// Whether `needle` occurs as a whole word; `haystack` is the text's characters or their keys.
bool occurs_as_word(std::u32string_view haystack, std::u32string_view characters, std::u32string_view needle) {
  for (std::size_t at = haystack.find(needle); at != std::u32string_view::npos; at = haystack.find(needle, at + 1)) {
    if (stands_alone(characters, at, needle.size())) return true;
  }
  return false;
}

}  // namespace

MatchText::MatchText(std::string_view text) : characters_(decode(readable(text))), keys_(keys_of(characters_)) {}

MentionMatcher::MentionMatcher(const MentionRules& rules) : nickname_(rules.nickname) {
  for (const WordRule& rule : rules.word_rules) {
    const auto group = static_cast<std::uint32_t>(groups_.size());
    Index& index = rule.case_insensitive ? case_insensitive_ : case_sensitive_;
    bool any = false;
    for (const std::string& text : rule.words) {
      const std::u32string decoded = decode(text);
      const std::u32string_view trimmed = trim(decoded);
      if (trimmed.empty()) continue;  // can never match
      index.words.push_back(Word{rule.case_insensitive ? keys_of(trimmed) : std::u32string(trimmed), group});
      any = true;
    }
    if (any) groups_.push_back(Group{rule.include, rule.exclude});
  }
  for (Index* index : {&case_sensitive_, &case_insensitive_}) {
    std::stable_sort(index->words.begin(), index->words.end(), [](const Word& a, const Word& b) {
      return bucket_of(a.pattern.front()) < bucket_of(b.pattern.front());
    });
    std::size_t w = 0;
    for (std::size_t b = 0; b < bucket_count; ++b) {
      index->starts[b] = static_cast<std::uint32_t>(w);
      while (w < index->words.size() && bucket_of(index->words[w].pattern.front()) == b) ++w;
    }
    index->starts[bucket_count] = static_cast<std::uint32_t>(w);
  }
}

bool MentionMatcher::scan(const Index& index, std::u32string_view haystack, std::u32string_view characters,
                          const std::vector<std::uint8_t>& applicable) {
  if (index.words.empty()) return false;
  for (std::size_t at = 0; at < haystack.size(); ++at) {
    const std::size_t b = bucket_of(haystack[at]);
    for (std::uint32_t i = index.starts[b]; i < index.starts[b + 1]; ++i) {
      const Word& word = index.words[i];
      const std::size_t length = word.pattern.size();
      if (!applicable[word.group] || length > haystack.size() - at) continue;
      if (haystack.compare(at, length, word.pattern) == 0 && stands_alone(characters, at, length)) return true;
    }
  }
  return false;
}

bool MentionMatcher::matches(const MatchContext& context, std::string_view text) const {
  return matches(context, MatchText(text));
}

bool MentionMatcher::matches(const MatchContext& context, const MatchText& text) const {
  if (!context.own_nickname.empty() && applies(nickname_.include, nickname_.exclude, context)) {
    const std::u32string decoded = decode(context.own_nickname);
    const std::u32string_view nickname = trim(decoded);
    if (!nickname.empty()) {
      const bool found = nickname_.case_insensitive
                             ? occurs_as_word(text.keys_, text.characters_, keys_of(nickname))
                             : occurs_as_word(text.characters_, text.characters_, nickname);
      if (found) return true;
    }
  }
  if (groups_.empty()) return false;
  std::vector<std::uint8_t> applicable(groups_.size());
  bool any = false;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    applicable[g] = applies(groups_[g].include, groups_[g].exclude, context) ? 1 : 0;
    any = any || applicable[g];
  }
  if (!any) return false;
  return scan(case_insensitive_, text.keys_, text.characters_, applicable) ||
         scan(case_sensitive_, text.characters_, text.characters_, applicable);
}

}  // namespace kivo_core::mentions
