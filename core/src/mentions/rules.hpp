#pragma once
// The mention rules and the channel monitor rules: the two rule documents the user edits, their
// defaults, their JSON form and their evaluation against a place and a message.

#include "base/json_reader.hpp"
#include "mentions/match_context.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::mentions {

// One combined condition inside a scope: every non-empty part must hold; an all-empty one never
// does.
struct Criterion {
  std::vector<std::string> users;     // nicknames, or "*"
  std::vector<std::string> channels;  // channel names, or "*"
  std::string server;                 // one saved server name; "*" is not special here

  friend bool operator==(const Criterion&, const Criterion&) = default;
};

// A set of places, used as an include or an exclude list.
struct Inclusivities {
  std::vector<std::string> channels;  // channel names, or "*"
  std::vector<std::string> servers;   // saved server names, or "*"
  std::vector<Criterion> criteria;

  // True when the scope covers the place; an empty scope covers nothing.
  [[nodiscard]] bool has(const MatchContext& context) const;

  friend bool operator==(const Inclusivities&, const Inclusivities&) = default;
};

// The scope test of a rule: it applies where `include` has the place or `exclude` does not. An
// include list only restores places the exclude list removed; both empty means everywhere.
[[nodiscard]] bool applies(const Inclusivities& include, const Inclusivities& exclude, const MatchContext& context);

// When the user's own nickname counts as a mention.
struct NicknameRule {
  Inclusivities include;
  Inclusivities exclude;
  bool case_insensitive = true;

  friend bool operator==(const NicknameRule&, const NicknameRule&) = default;
};

// One group of extra words that count as a mention.
struct WordRule {
  std::vector<std::string> words;
  bool case_insensitive = false;
  Inclusivities include;
  Inclusivities exclude;

  friend bool operator==(const WordRule&, const WordRule&) = default;
};

// The "mentions" document. The default counts the own nickname everywhere, in any letter case,
// and nothing else.
struct MentionRules {
  NicknameRule nickname;
  std::vector<WordRule> word_rules;  // JSON key "matches"

  // True when the own nickname (where the nickname rule applies) or a word of an applicable
  // word rule occurs as a whole word in the readable form of `text`. Tries the nickname first
  // and stops at the first hit. Prepares nothing: for many messages against the same rules,
  // use MentionMatcher.
  [[nodiscard]] bool matches(const MatchContext& context, std::string_view text) const;

  friend bool operator==(const MentionRules&, const MentionRules&) = default;
};

// The "channel_monitor" document. The default monitors every channel.
struct MonitorRules {
  Inclusivities include;
  Inclusivities exclude;

  // True when the channel of `context` is monitored (user and own nickname left empty).
  [[nodiscard]] bool monitors(const MatchContext& context) const { return applies(include, exclude, context); }

  friend bool operator==(const MonitorRules&, const MonitorRules&) = default;
};

// --- JSON ----------------------------------------------------------------------------------
// Written compactly, every key present, in declared order. Read from an object (any key order,
// every key optional, unknown keys skipped, a key twice refused, a wrong type refusing the
// whole document) or from an array of the field values in order (missing trailing values take
// their defaults).

void write_json(std::string& out, const MentionRules& rules);
void write_json(std::string& out, const MonitorRules& rules);
[[nodiscard]] std::string to_json(const MentionRules& rules);
[[nodiscard]] std::string to_json(const MonitorRules& rules);

// From a JSON text holding exactly one value (white space may follow it).
[[nodiscard]] json::ReadResult<MentionRules> read_mention_rules(std::string_view text);
[[nodiscard]] json::ReadResult<MonitorRules> read_monitor_rules(std::string_view text);
// From an already parsed value, such as a command argument.
[[nodiscard]] json::ReadResult<MentionRules> read_mention_rules(const json::Value& value);
[[nodiscard]] json::ReadResult<MonitorRules> read_monitor_rules(const json::Value& value);

}  // namespace kivo_core::mentions
