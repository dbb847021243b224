/*
 * Stores messages in SQLite under a server id and a folded conversation key, and reads them back
 * in pages. An incoming message passes through append_received, which reads the settings, fixes a
 * time, drops expired messages and repeats, inserts the row, then reopens the conversation and
 * records its display name. history_from tells the caller from when to ask for a replay and leaves
 * a mark in replay_marks_. is_replayed_repeat uses that mark as the replayed messages are
 * appended, so history_from has to run before they arrive.
 */
#include "servers/history.hpp"

#include "base/json_writer.hpp"
#include "servers/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <ostream>

namespace kivo_core::servers {

namespace {

// The paging reads clamp the caller's limit to this, so a request for 5000 rows returns at most
// 1000.
constexpr std::uint32_t max_page = 1000;
constexpr std::int64_t seconds_per_day = 86400;
// Rows from this sender do not count when history_from looks for the newest stored time, so they
// cannot move the point from which a replay is asked.
constexpr std::string_view system_sender = "*";

// Rounds towards negative infinity: -1 ms is second -1.
constexpr std::int64_t floor_seconds(std::int64_t ms) {
  // Integer division truncates towards zero, so the remainder decides the correction: -1 gives 0
  // with remainder -1 and steps down to -1, while -1000 gives -1 with remainder 0 and stays.
  std::int64_t s = ms / 1000;
  if (ms % 1000 < 0) --s;
  return s;
}

// Seconds as milliseconds, held at the ends of the range instead of overflowing.
constexpr std::int64_t to_milliseconds(std::int64_t seconds) {
  // The limit is 9223372036854775, whose product with 1000 still fits. One second more would pass
  // the maximum, which ends in 775807.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (seconds > limit) return std::numeric_limits<std::int64_t>::max();
  if (seconds < -limit) return std::numeric_limits<std::int64_t>::min();
  return seconds * 1000;
}

StoreError clock_invalid() { return StoreError::invalid("System clock is invalid."); }

}  // namespace

// --- JSON ------------------------------------------------------------------------------------

void to_json(std::string& out, const StoredMessage& m) {
  json::ObjectWriter o(out);
  o.integer("id", m.id);
  o.string("sender", m.sender);
  o.string("text", m.text);
  o.integer("createdAt", m.created_at);
  o.end();
}

void to_json(std::string& out, const ChannelMessage& m) {
  json::ObjectWriter o(out);
  o.integer("id", m.id);
  o.integer("serverId", m.server_id);
  o.string("buffer", m.buffer);
  o.string("sender", m.sender);
  o.string("text", m.text);
  o.integer("createdAt", m.created_at);
  o.end();
}

void to_json(std::string& out, const HistorySettings& s) {
  json::ObjectWriter o(out);
  o.boolean("enabled", s.enabled);
  if (s.retention_days) o.unsigned_integer("retentionDays", *s.retention_days);
  else json::write_null(o.key("retentionDays"));
  o.boolean("cleanupConfirmed", s.cleanup_confirmed);
  o.end();
}

std::ostream& operator<<(std::ostream& out, const StoredMessage& m) {
  std::string json;
  to_json(json, m);
  return out << json;
}

std::ostream& operator<<(std::ostream& out, const HistorySettings& s) {
  std::string json;
  to_json(json, s);
  return out << json;
}

std::ostream& operator<<(std::ostream& out, const Received& r) {
  switch (r.kind) {
    case Received::Kind::stored:
      return out << "Stored(" << r.id << ")";
    case Received::Kind::history_off:
      return out << "HistoryOff";
    case Received::Kind::duplicate:
      return out << "Duplicate";
    case Received::Kind::expired:
      break;
  }
  // The expired case leaves the switch for this line, so each path through the function returns a
  // stream.
  return out << "Expired";
}

// --- Settings --------------------------------------------------------------------------------

StoreResult<HistorySettings> ServerStore::history_settings() {
  auto stmt = KIVO_TRY(db_.prepare_cached("SELECT enabled, retention_days, cleanup_confirmed FROM history_settings WHERE id=1"));
  KIVO_TRY_VOID(stmt.single_row());
  HistorySettings settings;
  settings.enabled = KIVO_TRY(stmt.flag(0));
  if (const auto days = KIVO_TRY(stmt.optional_integer(1))) {
    // SQLite integers are signed and 64 bits wide, so the range is tested before the cast. Without
    // the test 4294967296 would turn into 0 without any error.
    if (*days < 0 || *days > std::numeric_limits<std::uint32_t>::max())
      return StoreError::database(SQLITE_MISMATCH, "retention_days out of range");
    settings.retention_days = static_cast<std::uint32_t>(*days);
  }
  settings.cleanup_confirmed = KIVO_TRY(stmt.flag(2));
  return settings;
}

StoreResult<void> ServerStore::set_history_enabled(bool enabled) {
  // Only the switch changes here. Rows already stored, the retention period and its confirmation
  // stay as they are.
  auto stmt = KIVO_TRY(db_.prepare("UPDATE history_settings SET enabled=?1 WHERE id=1", enabled ? 1 : 0));
  return stmt.run();
}

// Saves the retention period and applies it at once, with the setting and the deletion committed
// together. No value for days means no limit: the setting becomes NULL, nothing is deleted and the
// result is 0. Zero days is rejected and is not another way to say "no limit".
StoreResult<std::uint64_t> ServerStore::set_retention(std::optional<std::uint32_t> days, bool confirmed) {
  if (!confirmed) return StoreError::invalid("Confirm the retention policy before applying it.");
  if (days && (*days < 1 || *days > 36500)) return StoreError::invalid("Retention must be between 1 and 36500 days.");
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::deferred));
  {
    // The inner block destroys this statement before the deletion and the commit run. Setting
    // cleanup_confirmed here is also what lets append_received refuse messages that are already
    // too old.
    auto stmt =
        KIVO_TRY(db_.prepare("UPDATE history_settings SET retention_days=?1, cleanup_confirmed=1 WHERE id=1", days));
    KIVO_TRY_VOID(stmt.run());
  }
  std::uint64_t deleted = 0;
  if (days) deleted = KIVO_TRY(delete_older_than(db_, *days, clock_));
  KIVO_TRY_VOID(tx.commit());
  return deleted;
}

// --- Appending -------------------------------------------------------------------------------

StoreResult<Received> ServerStore::append_received(std::int64_t server_id, std::string_view buffer,
                                                   std::string_view sender, std::string_view text,
                                                   std::optional<std::int64_t> time_ms,
                                                   std::optional<std::string_view> msgid) {
  // This comes before the settings are read, so an empty message is an error even while history is
  // off.
  if (buffer.empty() || text.empty()) return StoreError::invalid("Message and buffer must not be empty.");
  const HistorySettings settings = KIVO_TRY(history_settings());
  if (!settings.enabled) {
    // Nothing is stored while history is off, yet a new message still brings a closed conversation
    // back.
    reopen_for_message(server_id, buffer);
    return Received::history_off();
  }
  KIVO_TRY_VOID(cleanup_confirmed_history());

  const auto now = clock_();
  if (!now) return clock_invalid();
  // A given time is reduced to whole seconds and never lies after the local clock. With now at 10,
  // 9500 ms becomes 9 and 12000 ms becomes 10. Rows are sorted by this value, so a sender whose
  // clock runs ahead cannot hold the end of the history.
  const std::int64_t created_at = time_ms ? std::min(floor_seconds(*time_ms), *now) : *now;
  if (settings.cleanup_confirmed && settings.retention_days) {
    // The days are widened before multiplying, since the product would not fit 32 bits for long
    // periods. With 30 days and now at 10000000 the cutoff is 7408000. A message at exactly that
    // second is still accepted, one at 7407999 is expired.
    const std::int64_t cutoff = *now - static_cast<std::int64_t>(*settings.retention_days) * seconds_per_day;
    if (created_at < cutoff) return Received::expired();
  }

  const std::string key = KIVO_TRY(fold(server_id, buffer));
  // A message without a msgid has nothing to identify it, so it is compared with the rows a replay
  // may bring again. One with a msgid skips this and relies on the insert below being ignored.
  if (!msgid && KIVO_TRY(is_replayed_repeat(server_id, key, sender, text, created_at))) return Received::duplicate();
  {
    auto stmt = KIVO_TRY(db_.prepare_cached(
        "INSERT OR IGNORE INTO messages(server_id, buffer, sender, text, created_at, msgid) "
        "VALUES (?1,?2,?3,?4,?5,?6)",
        server_id, key, sender, text, created_at, msgid));
    KIVO_TRY_VOID(stmt.run());
  }
  // The change count and the row id are read straight after the insert. The two calls that follow
  // may write to the database themselves, which could replace both values.
  if (db_.changes() == 0) return Received::duplicate();
  const std::int64_t id = db_.last_insert_id();
  // These calls run only for a stored message and cannot turn it into a failure. They take the
  // buffer as it was spelled, not the key, because remember_name needs the original spelling.
  reopen_for_message(server_id, buffer);
  remember_name(server_id, buffer);
  return Received::stored(id);
}

StoreResult<std::optional<std::int64_t>> ServerStore::append_message(std::int64_t server_id, std::string_view buffer,
                                                                     std::string_view sender, std::string_view text) {
  // With no time given the message is stamped with the current second, which is never before the
  // cutoff. An empty result therefore means that history is off or that the message was taken for
  // a repeat.
  const Received received = KIVO_TRY(append_received(server_id, buffer, sender, text, std::nullopt, std::nullopt));
  if (received.kind != Received::Kind::stored) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(received.id);
}

// --- Reading ---------------------------------------------------------------------------------

namespace {

// The rows of a prepared history query, which selects id, sender, text and created_at.
StoreResult<std::vector<StoredMessage>> read_page(Statement& stmt) {
  std::vector<StoredMessage> page;
  // An error on any row gives up the whole page, so callers do not get a partial one.
  while (KIVO_TRY(stmt.step())) {
    StoredMessage m;
    m.id = KIVO_TRY(stmt.integer(0));
    m.sender = KIVO_TRY(stmt.text(1));
    m.text = KIVO_TRY(stmt.text(2));
    m.created_at = KIVO_TRY(stmt.integer(3));
    page.push_back(std::move(m));
  }
  return page;
}

}  // namespace

StoreResult<std::vector<StoredMessage>> ServerStore::history(std::int64_t server_id, std::string_view buffer,
                                                             std::uint32_t limit) {
  // The inner query takes the newest rows and the outer one turns them round to oldest first. With
  // rows 1 to 5 in time order and a limit of 2, it picks 5 and 4 and returns 4 and 5. The id
  // settles the order within one second.
  auto stmt = KIVO_TRY(db_.prepare_cached(
      "SELECT id, sender, text, created_at FROM (SELECT id, sender, text, created_at FROM messages "
      "WHERE server_id=?1 AND buffer=?2 ORDER BY created_at DESC, id DESC LIMIT ?3) ORDER BY created_at, id"));
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  const std::string key = mapping.fold(buffer);
  KIVO_TRY_VOID(stmt.bind(1, server_id));
  KIVO_TRY_VOID(stmt.bind(2, key));
  KIVO_TRY_VOID(stmt.bind(3, std::int64_t{std::min(limit, max_page)}));
  return read_page(stmt);
}

StoreResult<std::vector<StoredMessage>> ServerStore::history_after(std::int64_t server_id, std::string_view buffer,
                                                                   std::int64_t after, std::uint32_t limit) {
  // This pages by id, not by time, so a message stored late with an old time is still found. The
  // starting id is excluded: after 40 the page begins with a higher id, and the last id returned
  // serves as the next starting point.
  auto stmt = KIVO_TRY(db_.prepare_cached(
      "SELECT id, sender, text, created_at FROM messages WHERE server_id=?1 AND buffer=?2 AND id>?3 "
      "ORDER BY id LIMIT ?4"));
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  const std::string key = mapping.fold(buffer);
  KIVO_TRY_VOID(stmt.bind(1, server_id));
  KIVO_TRY_VOID(stmt.bind(2, key));
  KIVO_TRY_VOID(stmt.bind(3, after));
  KIVO_TRY_VOID(stmt.bind(4, std::int64_t{std::min(limit, max_page)}));
  return read_page(stmt);
}

StoreResult<std::optional<std::optional<std::int64_t>>> ServerStore::history_from(std::int64_t server_id,
                                                                                  std::string_view target) {
  using Answer = std::optional<std::optional<std::int64_t>>;
  const HistorySettings settings = KIVO_TRY(history_settings());
  // The two levels of the result differ: an empty outer value means history is off, an empty inner
  // one means there is no stored message to continue from.
  if (!settings.enabled) return Answer{};
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  const std::string key = mapping.fold(target);
  auto stmt = KIVO_TRY(db_.prepare_cached(
      "SELECT MAX(created_at) FROM messages WHERE server_id=?1 AND buffer=?2 AND sender != ?3", server_id, key,
      system_sender));
  KIVO_TRY_VOID(stmt.single_row());
  const std::optional<std::int64_t> newest = KIVO_TRY(stmt.optional_integer(0));
  if (!newest) return Answer(std::optional<std::int64_t>{});
  // The replay asked for brings the newest second again: its repeats are told by this mark.
  auto last = KIVO_TRY(
      db_.prepare_cached("SELECT MAX(id) FROM messages WHERE server_id=?1 AND buffer=?2", server_id, key));
  KIVO_TRY_VOID(last.single_row());
  // A new mark replaces the previous one together with its matched rows, so each replay can match
  // the stored rows afresh. If the highest id is 57, rows added while the replay runs have higher
  // ids and do not count as earlier copies.
  replay_marks_[server_id].insert_or_assign(key, ReplayMark{KIVO_TRY(last.optional_integer(0)).value_or(0), {}});
  // Stored times are whole seconds, so the answer is the start of the newest one. For second 1700
  // that is 1700000 ms, and a message first received at 1700400 ms can come again.
  return Answer(std::optional<std::int64_t>(to_milliseconds(*newest)));
}

// Each stored row can account for one arriving message only. If rows 5 and 6 both hold "hi" from
// the same sender in the same second, the first replayed "hi" matches 5, the second matches 6, and
// a third is new. Without a mark for the conversation nothing counts as a repeat.
StoreResult<bool> ServerStore::is_replayed_repeat(std::int64_t server_id, std::string_view key,
                                                  std::string_view sender, std::string_view text,
                                                  std::int64_t created_at) {
  const auto server = replay_marks_.find(server_id);
  if (server == replay_marks_.end()) return false;
  const auto mark = server->second.find(key);
  if (mark == server->second.end()) return false;
  // The rows of that second, by the index on the time (the "+" keeps SQLite off the one on the
  // conversation, which would walk its whole history up to the mark).
  auto stmt = KIVO_TRY(db_.prepare_cached(
      "SELECT id FROM messages WHERE created_at=?1 AND +server_id=?2 AND +buffer=?3 AND sender=?4 AND text=?5 "
      "AND msgid IS NULL AND id<=?6 ORDER BY id",
      created_at, server_id, key, sender, text, mark->second.last_id));
  while (KIVO_TRY(stmt.step())) {
    const std::int64_t id = KIVO_TRY(stmt.integer(0));
    // The insert reports false for a row that an earlier message already used, and the loop then
    // tries the next one.
    if (mark->second.matched.insert(id).second) return true;
  }
  return false;
}

StoreResult<std::optional<std::int64_t>> ServerStore::redact(std::int64_t server_id, std::string_view msgid) {
  // The row keeps its id, sender and time; only its text is overwritten. If several rows share the
  // msgid, the one with the lowest id is changed.
  auto stmt = KIVO_TRY(db_.prepare(
      "UPDATE messages SET text=?3 WHERE id=(SELECT id FROM messages WHERE server_id=?1 AND msgid=?2 "
      "ORDER BY id LIMIT 1) RETURNING id",
      server_id, msgid, std::string_view("message deleted")));
  // No returned row means that no message has this msgid, which is an empty result and not an
  // error.
  if (!KIVO_TRY(stmt.step())) return std::optional<std::int64_t>{};
  const std::int64_t id = KIVO_TRY(stmt.integer(0));
  KIVO_TRY_VOID(stmt.run());  // the statement finishes, and its change commits, only at its end
  return std::optional<std::int64_t>(id);
}

}  // namespace kivo_core::servers
