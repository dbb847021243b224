// The mention and channel-monitor rules and the two feeds the page builds from stored history.
// The rules are stored whole; the recorder reads them for every message it records, so they
// need no push to the running sessions. A feed listing gathers what only the live connections
// know (the nickname in use, the joined channels) and lets the store search.

#include "commands/settings_groups.hpp"
#include "dispatch/registry.hpp"
#include "journal/core.hpp"
#include "mentions/rules.hpp"
#include "profile/store_access.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivo_desktop::commands {

namespace {

using kivo_core::journal::ConnectionState;
using kivo_core::mentions::MentionRules;
using kivo_core::mentions::MonitorRules;
using kivo_core::servers::ChannelMessage;
using kivo_core::servers::ServerStore;

// The most messages each feed answers.
constexpr std::uint32_t mentions_limit = 200;
constexpr std::uint32_t monitored_limit = 2000;

// One value of every connection's journal state, whatever its status, by server id. `Sessions`
// is released before the caller reaches the store; each journal lock is held for one copy.
template <class T, class Read>
kivo_core::Result<std::map<std::int64_t, T>, kivo_core::TextError> gather(Sessions& sessions, Read read) {
  std::map<std::int64_t, T> values;
  auto map = lock_sessions(sessions);
  if (!map) return map.error();
  for (const auto& [id, entry] : **map)
    if (entry.journal) values.emplace(id, entry.journal->read(read));
  return values;
}

Answer feed_answer(const kivo_core::Result<std::vector<ChannelMessage>, kivo_core::TextError>& rows) {
  if (!rows) return rows.error();
  return answer_list(*rows, [](std::string& out, const ChannelMessage& m) { to_json(out, m); });
}

Answer list_mentions(Args&, App& app) {
  auto nicknames = gather<std::string>(app.sessions, [](const ConnectionState& s) { return s.nickname; });
  if (!nicknames) return nicknames.error();
  return feed_answer(
      with_store(*app.profile, [&](ServerStore& store) { return store.mentions(*nicknames, mentions_limit); }));
}

Answer list_monitored(Args&, App& app) {
  auto joined = gather<std::vector<std::string>>(app.sessions, [](const ConnectionState& s) { return s.joined; });
  if (!joined) return joined.error();
  return feed_answer(
      with_store(*app.profile, [&](ServerStore& store) { return store.monitored(*joined, monitored_limit); }));
}

Answer clear_mentions(Args&, App& app) {
  auto done = with_store(*app.profile, [](ServerStore& store) { return store.clear_mentions(); });
  if (!done) return done.error();
  return answer_null();
}

Answer clear_monitor(Args&, App& app) {
  auto done = with_store(*app.profile, [](ServerStore& store) { return store.clear_monitor(); });
  if (!done) return done.error();
  return answer_null();
}

Answer mention_rules(Args&, App& app) {
  auto rules = with_store(*app.profile, [](ServerStore& store) { return store.mention_rules(); });
  if (!rules) return rules.error();
  return kivo_core::mentions::to_json(*rules);
}

Answer set_mention_rules(Args& args, App& app) {
  const auto& rules = args.record<MentionRules>("rules");
  auto done = with_store(*app.profile, [&](ServerStore& store) { return store.set_mention_rules(rules); });
  if (!done) return done.error();
  return answer_null();
}

Answer monitor_rules(Args&, App& app) {
  auto rules = with_store(*app.profile, [](ServerStore& store) { return store.monitor_rules(); });
  if (!rules) return rules.error();
  return kivo_core::mentions::to_json(*rules);
}

Answer set_monitor_rules(Args& args, App& app) {
  const auto& rules = args.record<MonitorRules>("rules");
  auto done = with_store(*app.profile, [&](ServerStore& store) { return store.set_monitor_rules(rules); });
  if (!done) return done.error();
  return answer_null();
}

}  // namespace

void register_rules_commands(Registry& registry) {
  registry.sync("mention_rules", mention_rules);
  registry.sync("set_mention_rules", set_mention_rules);
  registry.sync("list_mentions", list_mentions);
  registry.sync("clear_mentions", clear_mentions);
  registry.sync("monitor_rules", monitor_rules);
  registry.sync("set_monitor_rules", set_monitor_rules);
  registry.sync("list_monitored", list_monitored);
  registry.sync("clear_monitor", clear_monitor);
}

}  // namespace kivo_desktop::commands
