#include "servers/history/recording.hpp"

#include "mentions/matcher.hpp"
#include "mentions/rules.hpp"
#include "servers/history/buffers.hpp"
#include "servers/store/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace kivo_core::servers {

namespace {

constexpr std::int64_t seconds_per_day = 86400;

// Rounds towards negative infinity: -1 ms is second -1.
constexpr std::int64_t floor_seconds(std::int64_t ms) { return ms / 1000 - (ms % 1000 < 0 ? 1 : 0); }

// What tells whether anyone wrote to the profile: the connection, the rows it changed so far,
// and SQLite's count of commits by other connections.
std::optional<std::pair<std::int64_t, std::int64_t>> write_stamp(Connection& db) {
  auto stmt = db.prepare_cached("PRAGMA data_version");
  if (!stmt || !stmt->single_row()) return std::nullopt;
  const auto version = stmt->integer(0);
  if (!version) return std::nullopt;
  return std::pair{sqlite3_total_changes64(db.handle()), *version};
}

// Reads a value once; a failed read is kept too, and answered until the cache is dropped.
template <class T, class Read>
StoreResult<T>& once(std::optional<StoreResult<T>>& slot, Read&& read) {
  if (!slot) slot.emplace(read());
  return *slot;
}

// The server's name; empty when it has no row.
StoreResult<std::string> server_name(Connection& db, std::int64_t server_id) {
  auto stmt = KIVO_TRY(db.prepare_cached("SELECT name FROM servers WHERE id=?1", server_id));
  if (!KIVO_TRY(stmt.step())) return std::string();
  return stmt.text(0);
}

// Unwraps a kept result by reference, or returns its error from the enclosing function.
#define KIVO_KEPT(name, ...)                     \
  auto& name##_kept_ = (__VA_ARGS__);            \
  if (!name##_kept_) return name##_kept_.error(); \
  auto& name = *name##_kept_

}  // namespace

struct Recording::Cache {
  const void* connection = nullptr;  // the store these values were read from
  std::optional<StoreResult<HistorySettings>> settings;
  std::optional<StoreResult<Casemapping>> mapping;
  std::optional<StoreResult<std::string>> name;
  std::optional<StoreResult<std::set<std::string>>> closed;  // this server's closed keys
  std::optional<StoreResult<std::map<std::string, std::string>>> names;  // key -> display name
  std::optional<StoreResult<std::shared_ptr<const mentions::MentionMatcher>>> mention;
  std::optional<StoreResult<mentions::MonitorRules>> monitor;
  std::optional<StoreResult<std::vector<Ignore>>> ignores;
};

Recording::Recording(std::int64_t server_id) : server_id_(server_id) {}
Recording::~Recording() = default;
Recording::Recording(Recording&&) noexcept = default;
Recording& Recording::operator=(Recording&&) noexcept = default;

Recording::Cache* Recording::cache(ServerStore& store) {
  if (!cache_ || cache_->connection != store.connection().handle()) {
    cache_ = std::make_unique<Cache>();
    cache_->connection = store.connection().handle();
  }
  return cache_.get();
}

void Recording::begin(ServerStore& store) {
  if (cache_ && (!left_at_ || write_stamp(store.connection()) != left_at_)) cache_.reset();
  pruned_.reset();
}

void Recording::ensure_transaction(ServerStore& store) {
  if (in_transaction_) return;
  // Without a transaction (the profile is busy elsewhere) each append commits on its own.
  in_transaction_ = !store.connection().in_transaction() && store.connection().execute("BEGIN IMMEDIATE");
}

void Recording::check_transaction(ServerStore& store) {
  if (!in_transaction_ || store.connection().in_transaction()) return;
  // SQLite rolled the transaction back on an error: its writes are gone, and so may be the
  // document changes this cache assumed.
  in_transaction_ = false;
  lost_.insert(lost_.end(), pending_.begin(), pending_.end());
  pending_.clear();
  cache_.reset();
}

void Recording::finish_transaction(ServerStore& store) {
  check_transaction(store);
  if (!in_transaction_) return;
  in_transaction_ = false;
  if (store.connection().execute("COMMIT")) {
    pending_.clear();
    return;
  }
  if (store.connection().in_transaction()) (void)store.connection().execute("ROLLBACK");
  lost_.insert(lost_.end(), pending_.begin(), pending_.end());
  pending_.clear();
  cache_.reset();
}

void Recording::end_transaction(ServerStore& store) {
  finish_transaction(store);
  cache_.reset();
}

void Recording::commit(ServerStore& store) {
  finish_transaction(store);
  left_at_ = write_stamp(store.connection());
}

std::vector<std::size_t> Recording::lost() { return std::exchange(lost_, {}); }

std::size_t Recording::ticket() {
  const std::size_t t = next_ticket_++;
  if (in_transaction_) pending_.push_back(t);
  return t;
}

StoreResult<Received> Recording::append(ServerStore& store, std::string_view buffer, std::string_view sender,
                                        std::string_view text, std::optional<std::int64_t> time_ms,
                                        std::optional<std::string_view> msgid) {
  if (buffer.empty() || text.empty()) return StoreError::invalid("Message and buffer must not be empty.");
  ensure_transaction(store);
  Cache* c = cache(store);
  KIVO_KEPT(settings, once(c->settings, [&] { return store.history_settings(); }));
  KIVO_KEPT(mapping, once(c->mapping, [&] { return store.casemapping(server_id_); }));
  KIVO_KEPT(closed, once(c->closed, [&]() -> StoreResult<std::set<std::string>> {
    const auto keys = KIVO_TRY(store.closed_buffers(server_id_));
    return std::set<std::string>(keys.begin(), keys.end());
  }));
  std::string key = mapping.fold(buffer);
  const auto reopen = [&] {
    // Only a closed conversation has a mark to remove.
    if (closed.erase(key) != 0) store.reopen_for_message(server_id_, buffer);
  };
  if (!settings.enabled) {
    reopen();
    check_transaction(store);
    return Received::history_off();
  }
  if (!pruned_) {
    pruned_.emplace(store.cleanup_confirmed_history());
    check_transaction(store);
  }
  if (!*pruned_) return pruned_->error();

  const auto now = store.clock()();
  if (!now) return StoreError::invalid("System clock is invalid.");
  const std::int64_t created_at = time_ms ? std::min(floor_seconds(*time_ms), *now) : *now;
  if (settings.cleanup_confirmed && settings.retention_days) {
    const std::int64_t cutoff = *now - static_cast<std::int64_t>(*settings.retention_days) * seconds_per_day;
    if (created_at < cutoff) return Received::expired();
  }
  if (!msgid) {
    const auto repeat = store.is_replayed_repeat(server_id_, key, sender, text, created_at);
    if (!repeat) {
      check_transaction(store);
      return repeat.error();
    }
    if (*repeat) return Received::duplicate();
  }
  {
    auto stmt = store.connection().prepare_cached(
        "INSERT OR IGNORE INTO messages(server_id, buffer, sender, text, created_at, msgid) "
        "VALUES (?1,?2,?3,?4,?5,?6)",
        server_id_, key, sender, text, created_at, msgid);
    StoreResult<void> ran = stmt ? stmt->run() : StoreResult<void>(stmt.error());
    if (!ran) {
      check_transaction(store);
      return ran.error();
    }
  }
  if (store.connection().changes() == 0) return Received::duplicate();
  const std::int64_t id = store.connection().last_insert_id();
  // From here the row stands or falls with the transaction: lost() tells.
  (void)ticket();
  reopen();
  if (key != buffer) {
    // A display name is written only when it is new or differs from the stored one.
    auto& names = once(c->names, [&]() -> StoreResult<std::map<std::string, std::string>> {
      BufferNames all = KIVO_TRY(read_names(store.connection()));
      return std::move(all[server_id_]);
    });
    bool known = false;
    if (names) {
      const auto entry = names->find(key);
      known = entry != names->end() && entry->second == buffer;
    }
    if (!known) {
      store.remember_name(server_id_, buffer);
      if (names) names->insert_or_assign(std::move(key), std::string(buffer));
    }
  }
  check_transaction(store);
  return Received::stored(id);
}

StoreResult<bool> Recording::has_buffer(ServerStore& store, std::string_view buffer) {
  return store.has_buffer(server_id_, buffer);
}

StoreResult<bool> Recording::is_mention(ServerStore& store, std::string_view buffer, std::string_view sender,
                                        std::string_view nickname, std::string_view text) {
  Cache* c = cache(store);
  KIVO_KEPT(name, once(c->name, [&] { return server_name(store.connection(), server_id_); }));
  KIVO_KEPT(mapping, once(c->mapping, [&] { return store.casemapping(server_id_); }));
  KIVO_KEPT(matcher, once(c->mention, [&]() -> StoreResult<std::shared_ptr<const mentions::MentionMatcher>> {
    const mentions::MentionRules rules = KIVO_TRY(store.mention_rules());
    return std::make_shared<const mentions::MentionMatcher>(rules);
  }));
  return matcher->matches(mentions::MatchContext{name, buffer, sender, nickname, mapping}, text);
}

StoreResult<bool> Recording::is_monitored(ServerStore& store, std::string_view buffer) {
  Cache* c = cache(store);
  KIVO_KEPT(name, once(c->name, [&] { return server_name(store.connection(), server_id_); }));
  KIVO_KEPT(rules, once(c->monitor, [&] { return store.monitor_rules(); }));
  KIVO_KEPT(mapping, once(c->mapping, [&] { return store.casemapping(server_id_); }));
  return rules.monitors(mentions::MatchContext{name, buffer, {}, {}, mapping});
}

StoreResult<bool> Recording::is_ignored(ServerStore& store, std::string_view nick, std::string_view channel) {
  Cache* c = cache(store);
  KIVO_KEPT(mapping, once(c->mapping, [&] { return store.casemapping(server_id_); }));
  KIVO_KEPT(entries, once(c->ignores, [&] { return store.ignores(server_id_); }));
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Ignore& e) { return e.matches(nick, channel, mapping); });
}

StoreResult<std::optional<std::int64_t>> Recording::redact(ServerStore& store, std::string_view msgid) {
  ensure_transaction(store);
  auto row = store.redact(server_id_, msgid);
  if (row && *row) (void)ticket();
  check_transaction(store);
  return row;
}

}  // namespace kivo_core::servers
