#include "mentions/matcher.hpp"

#include "mentions/characters.hpp"
#include "mentions/text.hpp"

namespace kivo_core::mentions {

namespace {

std::u32string keys_of(std::u32string_view characters) {
  std::u32string keys(characters.size(), U'\0');
  for (std::size_t i = 0; i < characters.size(); ++i) keys[i] = lowercase_key(characters[i]);
  return keys;
}

// Whether `needle` occurs in `haystack` with non-word characters (or the ends) around it;
// `haystack` is the text's characters or their keys, `word` the text's word flags.
bool occurs_as_word(std::u32string_view haystack, const std::vector<std::uint8_t>& word, std::u32string_view needle) {
  for (std::size_t at = haystack.find(needle); at != std::u32string_view::npos; at = haystack.find(needle, at + 1)) {
    const std::size_t after = at + needle.size();
    if ((at == 0 || !word[at - 1]) && (after == haystack.size() || !word[after])) return true;
  }
  return false;
}

}  // namespace

MatchText::MatchText(std::string_view text) : characters_(decode(readable(text))) {
  keys_ = keys_of(characters_);
  word_.resize(characters_.size());
  for (std::size_t i = 0; i < characters_.size(); ++i) word_[i] = is_word_character(characters_[i]) ? 1 : 0;
}

MentionMatcher::MentionMatcher(const MentionRules& rules) : nickname_(rules.nickname) {
  groups_.reserve(rules.word_rules.size());
  for (const WordRule& rule : rules.word_rules) {
    Group group{rule.case_insensitive, rule.include, rule.exclude, {}};
    for (const std::string& text : rule.words) {
      const std::u32string decoded = decode(text);
      const std::u32string_view trimmed = trim(decoded);
      if (trimmed.empty()) continue;  // can never match
      group.words.push_back(Word{std::u32string(trimmed), keys_of(trimmed)});
    }
    if (!group.words.empty()) groups_.push_back(std::move(group));
  }
}

bool MentionMatcher::matches(const MatchContext& context, std::string_view text) const {
  return matches(context, MatchText(text));
}

bool MentionMatcher::matches(const MatchContext& context, const MatchText& text) const {
  auto find = [&text](std::u32string_view characters, std::u32string_view keys, bool case_insensitive) {
    return case_insensitive ? occurs_as_word(text.keys_, text.word_, keys)
                            : occurs_as_word(text.characters_, text.word_, characters);
  };
  if (!context.own_nickname.empty() && applies(nickname_.include, nickname_.exclude, context)) {
    const std::u32string decoded = decode(context.own_nickname);
    const std::u32string_view nickname = trim(decoded);
    if (!nickname.empty()) {
      const std::u32string keys = nickname_.case_insensitive ? keys_of(nickname) : std::u32string();
      if (find(nickname, keys, nickname_.case_insensitive)) return true;
    }
  }
  for (const Group& group : groups_) {
    if (!applies(group.include, group.exclude, context)) continue;
    for (const Word& word : group.words) {
      if (find(word.characters, word.keys, group.case_insensitive)) return true;
    }
  }
  return false;
}

}  // namespace kivo_core::mentions
