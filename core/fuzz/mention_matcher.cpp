// Any bytes as a message, two nicknames and two words: the prepared matcher (reused text
// buffers, nicknames prepared once, the byte path for ASCII texts) answers exactly what the
// plain evaluation of the rules answers, for every nickname and letter-case choice.
#include "mentions/matcher.hpp"
#include "mentions/rules.hpp"
#include "input_pieces.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kivo_core;
using kivo_fuzz::next_piece;
using namespace kivo_core::mentions;

namespace {

// Kept between runs, so that a text is matched in buffers another text left behind.
MatchText& reused_text() {
  static MatchText text;
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view nick_a = next_piece(rest);
  const std::string_view nick_b = next_piece(rest);
  const std::string_view word_a = next_piece(rest);
  const std::string_view word_b = next_piece(rest);
  const std::string_view text = rest;

  MentionRules rules;
  rules.nickname.case_insensitive = (flags & 1) != 0;
  if ((flags & 2) != 0) {
    WordRule words;
    words.words = {std::string(word_a), std::string(word_b)};
    words.case_insensitive = (flags & 4) != 0;
    rules.word_rules.push_back(std::move(words));
  }
  const MentionMatcher matcher(rules);
  MatchText& prepared = reused_text();
  prepared.assign(text);

  const std::array<OwnNickname, 2> nicknames{OwnNickname(nick_a), OwnNickname(nick_b)};
  bool any = false;
  for (const std::string_view nick : {nick_a, nick_b}) {
    const MatchContext context{"net", "#kivo", "alice", nick, Casemapping::rfc1459};
    const bool expected = rules.matches(context, text);
    if (matcher.matches(context, text) != expected) std::abort();
    if (matcher.matches(context, prepared) != expected) std::abort();
    any = any || expected;
  }
  const MatchContext context{"net", "#kivo", "alice", {}, Casemapping::rfc1459};
  if (matcher.matches_any(context, nicknames, prepared) != any) std::abort();
  return 0;
}
