#pragma once
// Mention rules prepared once for many messages: the words are decoded, case-keyed and indexed
// by their first character when the matcher is built, and each message is decoded once and
// scanned once for all the words that apply. The answers are those of MentionRules::matches.
// A message whose readable form is all ASCII is matched on its bytes, without decoding it:
// a word with a character (or, ignoring case, a key) outside ASCII cannot occur in it.

#include "mentions/match_context.hpp"
#include "mentions/rules.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::mentions {

// Characters, or their lowercase keys, to look for; also held as bytes when every one is
// ASCII, for messages that are.
struct Needle {
  std::u32string wide;
  std::string narrow;
  bool ascii = false;

  Needle() = default;
  explicit Needle(std::u32string characters);
};

// The readable form of one message, decoded for matching; reusable with any context, such as
// several candidate nicknames for one stored row, and for one message after another: assign()
// keeps the buffers of the previous text.
class MatchText {
 public:
  MatchText() = default;
  explicit MatchText(std::string_view text) { assign(text); }

  void assign(std::string_view text);

 private:
  friend class MentionMatcher;
  std::string readable_;  // for an ASCII text, also its characters
  bool ascii_ = false;
  std::string lowered_;         // ASCII: the lowercase key of each character
  std::u32string characters_;   // otherwise: the characters
  std::u32string keys_;         // and their lowercase keys
};

// The user's nickname prepared once for many messages: decoded and trimmed of white space,
// with the lowercase key of each character.
class OwnNickname {
 public:
  explicit OwnNickname(std::string_view nickname);

 private:
  friend class MentionMatcher;
  Needle characters_;  // empty when there is nothing to look for
  Needle keys_;
};

class MentionMatcher {
 public:
  explicit MentionMatcher(const MentionRules& rules);

  [[nodiscard]] bool matches(const MatchContext& context, std::string_view text) const;
  [[nodiscard]] bool matches(const MatchContext& context, const MatchText& text) const;
  // The answer of matches() for the context with each of `nicknames` as its own nickname in
  // turn (none: as with an empty one); the context's own_nickname is not looked at. The word
  // rules are looked at once.
  [[nodiscard]] bool matches_any(const MatchContext& context, std::span<const OwnNickname> nicknames,
                                 const MatchText& text) const;

 private:
  struct Group {
    Inclusivities include;
    Inclusivities exclude;
  };
  struct Word {
    Needle pattern;  // trimmed, never empty; lowercase keys for a case-insensitive group
    std::uint32_t group;
  };
  static constexpr std::size_t bucket_count = 64;
  // The words of one letter-case kind, bucketed by their first character: the words in bucket
  // b are words[starts[b]] up to words[starts[b + 1]].
  struct Index {
    std::vector<Word> words;
    std::array<std::uint32_t, bucket_count + 1> starts{};
  };

  // The text's characters and keys as Char: char for an ASCII text, char32_t otherwise.
  template <class Char>
  [[nodiscard]] bool matches_in(const MatchContext& context, std::span<const OwnNickname> nicknames,
                                std::basic_string_view<Char> characters, std::basic_string_view<Char> keys) const;
  template <class Char>
  [[nodiscard]] static bool scan(const Index& index, std::basic_string_view<Char> haystack,
                                 std::basic_string_view<Char> characters, const std::vector<std::uint8_t>& applicable);

  NicknameRule nickname_;
  std::vector<Group> groups_;
  Index case_sensitive_;
  Index case_insensitive_;
};

}  // namespace kivo_core::mentions
