/*
 * Answers the mention and monitor feeds from stored messages, and tells for a single message or
 * channel whether the same rules apply. Both feeds load the rules, the cleared mark and the
 * servers, then return rows above the mark, newest first, up to the limit. Mentions walk recent
 * channel rows of all servers and test each in code, while the monitor feed queries each monitored
 * joined channel and merges the results. Clearing a view deletes no message: it stores the last id
 * handed out as the new mark.
 */
#include "servers/history/feeds.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "mentions/matcher.hpp"
#include "mentions/rules.hpp"
#include "servers/history/clearing.hpp"
#include "servers/store/database.hpp"

#include <algorithm>

namespace kivo_core::servers {

namespace {

// The newest channel rows above the mark that one mentions request looks at.
constexpr std::int64_t mention_scan_rows = 50000;

// Binary search, so the servers must be in ascending id order. The pointer leads into the caller's
// vector, which lets mentions() turn it back into an index; an id that is not listed gives null.
const Server* find_server(const std::vector<Server>& servers, std::int64_t id) {
  const auto it =
      std::lower_bound(servers.begin(), servers.end(), id, [](const Server& s, std::int64_t v) { return s.id < v; });
  return it != servers.end() && it->id == id ? &*it : nullptr;
}

// Columns: id, server_id, buffer, sender, text, created_at.
StoreResult<ChannelMessage> channel_message(const Statement& stmt) {
  ChannelMessage m;
  m.id = KIVO_TRY(stmt.integer(0));
  m.server_id = KIVO_TRY(stmt.integer(1));
  m.buffer = KIVO_TRY(stmt.text(2));
  m.sender = KIVO_TRY(stmt.text(3));
  m.text = KIVO_TRY(stmt.text(4));
  m.created_at = KIVO_TRY(stmt.integer(5));
  return m;
}

// The server's name; empty when it has no row.
StoreResult<std::string> server_name(Connection& db, std::int64_t server_id) {
  auto stmt = KIVO_TRY(db.prepare_cached("SELECT name FROM servers WHERE id=?1", server_id));
  if (!KIVO_TRY(stmt.step())) return std::string();
  return stmt.text(0);
}

// Gives nothing both for text that is not JSON and for JSON that does not read as a 64-bit
// integer.
std::optional<std::int64_t> read_mark(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  auto mark = json::read_i64(*value);
  if (!mark) return std::nullopt;
  return *mark;
}

std::string write_mark(const std::int64_t& mark) {
  std::string out;
  json::write_int(out, mark);
  return out;
}

// The one format for both views' marks, used by cleared() to read and clear_view() to write, so
// the two cannot drift apart.
SettingsDocument<std::int64_t> mark_format(std::string_view document) {
  return {document, "The cleared view could not be read.", read_mark, write_mark};
}

}  // namespace

StoreResult<std::vector<ChannelMessage>> ServerStore::mentions(const LiveNicknames& nicknames, std::uint32_t limit) {
  const mentions::MentionRules rules = KIVO_TRY(mention_rules());
  const std::int64_t mark = KIVO_TRY(cleared(mentions_cleared_document));
  const std::vector<Server> servers = KIVO_TRY(list());  // ascending id
  std::vector<ChannelMessage> found;
  // Needed because the loop compares the size only after adding a row: a limit of 0 would
  // otherwise return one. Coming after the reads, it still lets their errors through.
  if (limit == 0) return found;

  // Per server, in the order of `servers`: the configured nickname, then the live one. A row is
  // the user's own, or mentions the user, under either.
  struct Own {
    // Points into the caller's map, which has to stay unchanged while the feed is built.
    const std::string* live = nullptr;
    std::vector<mentions::OwnNickname> prepared;  // a live nickname equal to the configured one once
  };
  std::vector<Own> own(servers.size());
  for (std::size_t s = 0; s < servers.size(); ++s) {
    const auto live = nicknames.find(servers[s].id);
    own[s].live = live != nicknames.end() ? &live->second : nullptr;
    own[s].prepared.emplace_back(servers[s].nickname);
    if (own[s].live != nullptr && *own[s].live != servers[s].nickname) own[s].prepared.emplace_back(*own[s].live);
  }

  const mentions::MentionMatcher matcher(rules);
  mentions::MatchText text;
  // The row limit counts rows before the checks below, not mentions found. If the scanned rows
  // hold 3 mentions and 50 were asked for, the answer is those 3, even when older rows hold more.
  auto stmt = KIVO_TRY(db_.prepare(
      "SELECT id, server_id, buffer, sender, text, created_at FROM messages "
      "WHERE substr(buffer,1,1) IN ('#','&') AND id > ?2 ORDER BY id DESC LIMIT ?1",
      mention_scan_rows, mark));
  while (KIVO_TRY(stmt.step())) {
    const Server* server = find_server(servers, KIVO_TRY(stmt.integer(1)));
    if (server == nullptr) continue;  // archived
    // The texts are looked at in place; only a row that is kept is copied out. The id (the
    // row id, always an integer) is read for a kept row only.
    const std::string_view buffer = KIVO_TRY(stmt.text_view(2));
    const std::string_view sender = KIVO_TRY(stmt.text_view(3));
    const std::string_view body = KIVO_TRY(stmt.text_view(4));
    const std::int64_t created_at = KIVO_TRY(stmt.integer(5));
    if (sender == "*") continue;  // a system line

    // The distance from the start of the vector is the server's position: the third server gives
    // 2, the same place in `own`.
    const Own& nicks = own[static_cast<std::size_t>(server - servers.data())];
    // Compared under the server's own casemapping, so a nickname stored in another case still
    // counts as the user's.
    if (server->casemapping.equal(sender, server->nickname) ||
        (nicks.live != nullptr && server->casemapping.equal(sender, *nicks.live))) {
      continue;
    }
    text.assign(body);
    // The nickname field of the context stays empty, because the prepared nicknames are handed
    // over separately.
    if (!matcher.matches_any(mentions::MatchContext{server->name, buffer, sender, {}, server->casemapping},
                             nicks.prepared, text)) {
      continue;
    }
    const std::int64_t id = KIVO_TRY(stmt.integer(0));
    // The views hold only until the next step of the statement, so a kept row needs its own
    // strings.
    found.push_back(ChannelMessage{id, server->id, std::string(buffer), std::string(sender), std::string(body),
                                   created_at});
    // Rows arrive newest first, so stopping here keeps the newest mentions.
    if (found.size() >= limit) break;
  }
  return found;
}

StoreResult<std::vector<ChannelMessage>> ServerStore::monitored(const JoinedChannels& channels, std::uint32_t limit) {
  const mentions::MonitorRules rules = KIVO_TRY(monitor_rules());
  const std::int64_t mark = KIVO_TRY(cleared(monitor_cleared_document));
  const std::vector<Server> servers = KIVO_TRY(list());  // ascending id
  std::vector<ChannelMessage> rows;
  if (limit == 0) return rows;

  for (const Server& server : servers) {
    const auto joined = channels.find(server.id);
    if (joined == channels.end()) continue;
    for (const std::string& channel : joined->second) {
      // Tested before the query, so a channel that is not monitored costs no database read. Each
      // one that is may give up to `limit` rows, as the newest could all lie in one channel: with
      // a limit of 50, three channels yield up to 150 rows to merge.
      if (!rules.monitors(mentions::MatchContext{server.name, channel, {}, {}, server.casemapping})) continue;
      // Served by the index on (server_id, buffer, id); kept prepared for the next channel.
      auto stmt = KIVO_TRY(db_.prepare_cached(
          "SELECT id, server_id, buffer, sender, text, created_at FROM messages "
          "WHERE server_id=?1 AND buffer=?2 AND sender != ?3 AND id > ?5 ORDER BY id DESC LIMIT ?4",
          server.id, server.casemapping.fold(channel), std::string_view("*"), std::int64_t{limit}, mark));
      while (KIVO_TRY(stmt.step())) rows.push_back(KIVO_TRY(channel_message(stmt)));
    }
  }
  // Channel names that fold to one key gave the same rows twice.
  std::stable_sort(rows.begin(), rows.end(), [](const ChannelMessage& a, const ChannelMessage& b) { return a.id > b.id; });
  // unique() drops only neighbours, which is why the sort by id comes first: 9, 7, 9, 7 becomes 9,
  // 9, 7, 7 and then 9, 7.
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const ChannelMessage& a, const ChannelMessage& b) { return a.id == b.id; }),
             rows.end());
  // Cut only after the repeats are gone, or they would take the place of older rows that belong in
  // the answer.
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

// Applies the rules to the values given, with one nickname from the caller. Unlike mentions(), it
// does not itself pass over system lines or the user's own messages, and the cleared mark plays no
// part.
StoreResult<bool> ServerStore::is_mention(std::int64_t server_id, std::string_view buffer, std::string_view sender,
                                          std::string_view nickname, std::string_view text) {
  const std::string name = KIVO_TRY(server_name(db_, server_id));
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  const mentions::MentionRules rules = KIVO_TRY(mention_rules());
  return rules.matches(mentions::MatchContext{name, buffer, sender, nickname, mapping}, text);
}

// Looks at the rules alone: whether the channel is joined is not checked here, whereas monitored()
// starts from the joined channels.
StoreResult<bool> ServerStore::is_monitored(std::int64_t server_id, std::string_view buffer) {
  const std::string name = KIVO_TRY(server_name(db_, server_id));
  const mentions::MonitorRules rules = KIVO_TRY(monitor_rules());
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  return rules.monitors(mentions::MatchContext{name, buffer, {}, {}, mapping});
}

StoreResult<std::int64_t> ServerStore::cleared(std::string_view document) { return setting(mark_format(document)); }

StoreResult<void> ServerStore::clear_view(std::string_view document) {
  // The counter also covers deleted messages. If 120 was the last id handed out, the mark is 120
  // and message 121 is the first to show again. Before any message the mark is 0, which hides
  // none, as ids start at 1.
  const std::optional<std::int64_t> last = KIVO_TRY(last_message_id(db_));
  return set_setting(mark_format(document), last.value_or(0));
}

// Each view has its own document, so clearing the mentions leaves the monitor's mark where it was.
StoreResult<void> ServerStore::clear_mentions() { return clear_view(mentions_cleared_document); }

StoreResult<void> ServerStore::clear_monitor() { return clear_view(monitor_cleared_document); }

}  // namespace kivo_core::servers
