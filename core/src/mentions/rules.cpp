/*
 * Answers whether a scope covers a place and whether a message sent there mentions the user. The
 * readable text is made once per message, then each rule's scope is tested, and its words are
 * searched for just where the rule applies. Nothing is kept between calls, so the answer depends
 * on the rules, the context and the text alone.
 */
#include "mentions/rules.hpp"
#include "mentions/text.hpp"

namespace kivo_core::mentions {

namespace {

constexpr std::string_view any = "*";

// Channel and user names: "*" matches anything, the empty value too; otherwise equal under
// the server's case mapping.
bool name_matches(const std::vector<std::string>& entries, std::string_view value, Casemapping mapping) {
  for (const std::string& entry : entries) {
    if (entry == any || mapping.equal(entry, value)) return true;
  }
  return false;
}

// Saved server names are compared byte for byte, without the case mapping that channel and user
// names get.
bool server_matches(const std::vector<std::string>& entries, std::string_view server) {
  for (const std::string& entry : entries) {
    if (entry == any || entry == server) return true;
  }
  return false;
}

bool holds(const Criterion& c, const MatchContext& context) {
  // Empty parts are skipped below, so without this line an all-empty criterion would pass every
  // test and cover every place.
  if (c.users.empty() && c.channels.empty() && c.server.empty()) return false;
  if (!c.users.empty() && !name_matches(c.users, context.user, context.casemapping)) return false;
  if (!c.channels.empty() && !name_matches(c.channels, context.channel, context.casemapping)) return false;
  return c.server.empty() || c.server == context.server_name;
}

}  // namespace

bool Inclusivities::has(const MatchContext& context) const {
  if (name_matches(channels, context.channel, context.casemapping)) return true;
  if (server_matches(servers, context.server_name)) return true;
  for (const Criterion& c : criteria) {
    if (holds(c, context)) return true;
  }
  return false;
}

bool applies(const Inclusivities& include, const Inclusivities& exclude, const MatchContext& context) {
  // With "*" among the excluded channels and "#a" among the included ones, the right side is false
  // everywhere and the left side restores "#a" alone.
  return include.has(context) || !exclude.has(context);
}

bool MentionRules::matches(const MatchContext& context, std::string_view text) const {
  const std::string r = readable(text);
  if (!context.own_nickname.empty() && applies(nickname.include, nickname.exclude, context) &&
      contains_word(r, context.own_nickname, nickname.case_insensitive)) {
    return true;
  }
  for (const WordRule& rule : word_rules) {
    if (!applies(rule.include, rule.exclude, context)) continue;
    for (const std::string& word : rule.words) {
      if (contains_word(r, word, rule.case_insensitive)) return true;
    }
  }
  return false;
}

}  // namespace kivo_core::mentions
