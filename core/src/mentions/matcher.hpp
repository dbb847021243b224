#pragma once
// Mention rules prepared once for many messages: the words are decoded, case-keyed and indexed
// by their first character when the matcher is built, and each message is decoded once and
// scanned once for all the words that apply. The answers are those of MentionRules::matches.

#include "mentions/match_context.hpp"
#include "mentions/rules.hpp"

#include <array>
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
  std::u32string keys_;  // lowercase key of each character
};

class MentionMatcher {
 public:
  explicit MentionMatcher(const MentionRules& rules);

  [[nodiscard]] bool matches(const MatchContext& context, std::string_view text) const;
  [[nodiscard]] bool matches(const MatchContext& context, const MatchText& text) const;

 private:
  struct Group {
    Inclusivities include;
    Inclusivities exclude;
  };
  struct Word {
    std::u32string pattern;  // trimmed, never empty; lowercase keys for a case-insensitive group
    std::uint32_t group;
  };
  static constexpr std::size_t bucket_count = 64;
  // The words of one letter-case kind, bucketed by their first character: the words in bucket
  // b are words[starts[b]] up to words[starts[b + 1]].
  struct Index {
    std::vector<Word> words;
    std::array<std::uint32_t, bucket_count + 1> starts{};
  };

  [[nodiscard]] static bool scan(const Index& index, std::u32string_view haystack, std::u32string_view characters,
                                 const std::vector<std::uint8_t>& applicable);

  NicknameRule nickname_;
  std::vector<Group> groups_;
  Index case_sensitive_;
  Index case_insensitive_;
};

}  // namespace kivo_core::mentions
