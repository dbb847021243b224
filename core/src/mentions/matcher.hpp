#pragma once
// Mention rules prepared once for many messages: the words are decoded and case-keyed when the
// matcher is built, and each message is decoded once however many words are tried on it. The
// answers are those of MentionRules::matches.

#include "mentions/match_context.hpp"
#include "mentions/rules.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::mentions {

// The readable form of one message, decoded for matching; reusable with any context, such as
// several candidate nicknames for one stored row.
class MatchText {
 public:
  explicit MatchText(std::string_view text);

 private:
  friend class MentionMatcher;
  std::u32string characters_;
  std::u32string keys_;               // lowercase key of each character
  std::vector<std::uint8_t> word_;    // 1 where the character is a word character
};

class MentionMatcher {
 public:
  explicit MentionMatcher(const MentionRules& rules);

  [[nodiscard]] bool matches(const MatchContext& context, std::string_view text) const;
  [[nodiscard]] bool matches(const MatchContext& context, const MatchText& text) const;

 private:
  struct Word {
    std::u32string characters;  // trimmed, never empty
    std::u32string keys;
  };
  struct Group {
    bool case_insensitive = false;
    Inclusivities include;
    Inclusivities exclude;
    std::vector<Word> words;
  };

  NicknameRule nickname_;
  std::vector<Group> groups_;
};

}  // namespace kivo_core::mentions
