#include "servers/history/recording.hpp"

#include "mentions/matcher.hpp"
#include "mentions/rules.hpp"
#include "servers/history/buffers.hpp"
#include "servers/store/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <span>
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
  // The own nickname prepared for the mention rules, and the buffers the last text was decoded
  // into: a flood asks about one nickname many times.
  std::optional<std::pair<std::string, mentions::OwnNickname>> own;
  mentions::MatchText text;
};

// The lines queue() holds back, their texts end to end in one buffer.
struct Recording::Queued {
  struct Line {
    std::size_t at = 0;  // where its texts start in `texts`
    std::uint32_t key = 0, buffer = 0, sender = 0, text = 0, msgid = 0;  // their sizes
    bool has_msgid = false;
    std::int64_t created_at = 0;
  };
  std::string texts;
  std::vector<Line> lines;
  // Statements of `rows` rows each, kept for the burst's transaction.
  struct Kept {
    std::size_t rows = 0;
    bool returning = false;
    std::unique_ptr<Statement> stmt;
  };
  std::vector<Kept> kept;

  [[nodiscard]] std::string_view part(const Line& line, std::size_t offset, std::uint32_t size) const {
    return std::string_view(texts).substr(line.at + offset, size);
  }
  [[nodiscard]] std::string_view key(const Line& l) const { return part(l, 0, l.key); }
  [[nodiscard]] std::string_view buffer(const Line& l) const { return part(l, l.key, l.buffer); }
  [[nodiscard]] std::string_view sender(const Line& l) const { return part(l, l.key + l.buffer, l.sender); }
  [[nodiscard]] std::string_view text(const Line& l) const {
    return part(l, std::size_t{l.key} + l.buffer + l.sender, l.text);
  }
  [[nodiscard]] std::optional<std::string_view> msgid(const Line& l) const {
    if (!l.has_msgid) return std::nullopt;
    return part(l, std::size_t{l.key} + l.buffer + l.sender + l.text, l.msgid);
  }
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
  flush(store);
  release();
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

void Recording::release() {
  insert_.reset();
  if (queued_) queued_->kept.clear();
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

StoreResult<std::optional<Received>> Recording::admit(ServerStore& store, std::string_view buffer,
                                                      std::string_view sender, std::string_view text,
                                                      std::optional<std::int64_t> time_ms,
                                                      std::optional<std::string_view> msgid, std::string& key,
                                                      std::int64_t& created_at) {
  if (buffer.empty() || text.empty()) return StoreError::invalid("Message and buffer must not be empty.");
  ensure_transaction(store);
  Cache* c = cache(store);
  KIVO_KEPT(settings, once(c->settings, [&] { return store.history_settings(); }));
  KIVO_KEPT(mapping, once(c->mapping, [&] { return store.casemapping(server_id_); }));
  KIVO_KEPT(closed, once(c->closed, [&]() -> StoreResult<std::set<std::string>> {
    const auto keys = KIVO_TRY(store.closed_buffers(server_id_));
    return std::set<std::string>(keys.begin(), keys.end());
  }));
  key = mapping.fold(buffer);
  if (!settings.enabled) {
    // Only a closed conversation has a mark to remove.
    if (closed.erase(key) != 0) store.reopen_for_message(server_id_, buffer);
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
  created_at = time_ms ? std::min(floor_seconds(*time_ms), *now) : *now;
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
  return std::optional<Received>();
}

void Recording::after_insert(ServerStore& store, std::string key, std::string_view buffer) {
  Cache* c = cache(store);
  if (auto& closed = once(c->closed, [&]() -> StoreResult<std::set<std::string>> {
        const auto keys = KIVO_TRY(store.closed_buffers(server_id_));
        return std::set<std::string>(keys.begin(), keys.end());
      });
      closed && closed->erase(key) != 0) {
    store.reopen_for_message(server_id_, buffer);
  }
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
}

StoreResult<Received> Recording::append(ServerStore& store, std::string_view buffer, std::string_view sender,
                                        std::string_view text, std::optional<std::int64_t> time_ms,
                                        std::optional<std::string_view> msgid) {
  flush(store);
  std::string key;
  std::int64_t created_at = 0;
  if (auto decided = KIVO_TRY(admit(store, buffer, sender, text, time_ms, msgid, key, created_at))) return *decided;
  return write_one(store, std::move(key), buffer, sender, text, created_at, msgid).received;
}

Recording::Written Recording::write_one(ServerStore& store, std::string key, std::string_view buffer,
                                        std::string_view sender, std::string_view text, std::int64_t created_at,
                                        std::optional<std::string_view> msgid) {
  ensure_transaction(store);
  if (auto ran = insert(store, key, sender, text, created_at, msgid); !ran) {
    check_transaction(store);
    return Written{ran.error(), 0};
  }
  if (store.connection().changes() == 0) return Written{Received::duplicate(), 0};
  const std::int64_t id = store.connection().last_insert_id();
  // From here the row stands or falls with the transaction: lost() tells.
  const std::size_t t = ticket();
  after_insert(store, std::move(key), buffer);
  check_transaction(store);
  return Written{Received::stored(id), t};
}

namespace {

// Lines written by one statement: more amortise the statement's own work over more rows (its
// cursors, the sequence row), up to where the statement grows unwieldy.
constexpr std::size_t lines_per_statement = 128;

std::string multi_row_insert(std::size_t rows, bool returning) {
  std::string sql = "INSERT OR IGNORE INTO messages(server_id, buffer, sender, text, created_at, msgid) VALUES ";
  for (std::size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?,?,?,?,?,?)" : ",(?,?,?,?,?,?)";
  // A message id makes a repeat possible, which the statement skips: the rows it wrote then
  // tell which lines they were.
  if (returning) sql += " RETURNING id, buffer, msgid";
  return sql;
}

std::uint32_t size32(std::string_view text) { return static_cast<std::uint32_t>(text.size()); }

}  // namespace

StoreResult<std::optional<Received>> Recording::queue(ServerStore& store, std::string_view buffer,
                                                      std::string_view sender, std::string_view text,
                                                      std::optional<std::int64_t> time_ms,
                                                      std::optional<std::string_view> msgid) {
  std::string key;
  std::int64_t created_at = 0;
  if (auto decided = KIVO_TRY(admit(store, buffer, sender, text, time_ms, msgid, key, created_at))) return decided;
  if (!queued_) queued_ = std::make_unique<Queued>();
  Queued& q = *queued_;
  Queued::Line line;
  line.at = q.texts.size();
  line.key = size32(key);
  line.buffer = size32(buffer);
  line.sender = size32(sender);
  line.text = size32(text);
  line.has_msgid = msgid.has_value();
  line.msgid = msgid ? size32(*msgid) : 0;
  line.created_at = created_at;
  q.texts += key;
  q.texts += buffer;
  q.texts += sender;
  q.texts += text;
  if (msgid) q.texts += *msgid;
  q.lines.push_back(line);
  if (q.lines.size() >= lines_per_statement) flush(store);
  return std::optional<Received>();
}

void Recording::flush(ServerStore& store) {
  if (!queued_ || queued_->lines.empty()) return;
  // The queue is left empty even when writing throws: the lines written by then have their
  // outcomes, the others none.
  struct Clear {
    Queued& q;
    ~Clear() {
      q.lines.clear();
      q.texts.clear();
    }
  } clear{*queued_};
  // In statements of a power of two lines each, so that a few kept statements serve every
  // count.
  const std::size_t total = queued_->lines.size();
  std::size_t first = 0;
  for (std::size_t size = lines_per_statement; size != 0; size /= 2) {
    for (; total - first >= size; first += size) write_queued(store, first, size);
  }
}

void Recording::write_queued(ServerStore& store, std::size_t first, std::size_t count) {
  Queued& q = *queued_;
  const std::span<const Queued::Line> lines(q.lines.data() + first, count);
  const bool returning = std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.has_msgid; });
  const auto fail = [&](const StoreError& error) {
    check_transaction(store);
    for (std::size_t i = 0; i < count; ++i) written_.push_back(Written{error, 0});
  };
  ensure_transaction(store);
  auto kept = std::find_if(q.kept.begin(), q.kept.end(),
                           [&](const auto& k) { return k.rows == count && k.returning == returning; });
  if (kept == q.kept.end()) {
    // Kept by the connection between bursts; given back when the burst's transaction ends.
    auto stmt = store.connection().prepare_cached(multi_row_insert(count, returning));
    if (!stmt) return fail(stmt.error());
    q.kept.push_back(Queued::Kept{count, returning, std::make_unique<Statement>(std::move(*stmt))});
    kept = q.kept.end() - 1;
  }
  Statement& stmt = *kept->stmt;
  int index = 0;
  for (const Queued::Line& l : lines) {
    // The texts stay in the queue until the statement is reset below.
    StoreResult<void> bound = stmt.bind(++index, server_id_);
    if (bound) bound = stmt.bind_borrowed(++index, q.key(l));
    if (bound) bound = stmt.bind_borrowed(++index, q.sender(l));
    if (bound) bound = stmt.bind_borrowed(++index, q.text(l));
    if (bound) bound = stmt.bind(++index, l.created_at);
    if (bound) bound = l.has_msgid ? stmt.bind_borrowed(++index, *q.msgid(l)) : stmt.bind(++index, std::nullopt);
    if (!bound) return fail(bound.error());
  }
  // The written rows' ids, in the order they were written (ids only grow), with what tells
  // them apart.
  struct Row {
    std::int64_t id = 0;
    std::string buffer;
    std::optional<std::string> msgid;
  };
  std::vector<Row> rows;
  std::optional<StoreError> error;
  for (;;) {
    auto step = stmt.step();
    if (!step) {
      error = step.error();
      break;
    }
    if (!*step) break;
    Row row;
    auto id = stmt.integer(0);
    auto buffer = stmt.text(1);
    if (!id || !buffer) {
      error = !id ? id.error() : buffer.error();
      break;
    }
    row.id = *id;
    row.buffer = std::move(*buffer);
    if (!stmt.is_null(2)) {
      auto msgid = stmt.text(2);
      if (!msgid) {
        error = msgid.error();
        break;
      }
      row.msgid = std::move(*msgid);
    }
    rows.push_back(std::move(row));
  }
  stmt.reset();
  if (error) {
    // Whatever the statement wrote is undone with it (and the transaction, when SQLite rolled
    // it back): the lines are written again one by one, each with the outcome its own append
    // would have had.
    check_transaction(store);
    for (const Queued::Line& l : lines)
      written_.push_back(write_one(store, std::string(q.key(l)), q.buffer(l), q.sender(l), q.text(l), l.created_at,
                                   q.msgid(l)));
    return;
  }
  const std::int64_t inserted = store.connection().changes();
  if (!returning) {
    // Without a message id no line is a repeat: the rows are the lines, with ids one after the
    // other up to the last.
    if (inserted != static_cast<std::int64_t>(count))
      return fail(StoreError::invalid("The stored rows do not match the lines written."));
    const std::int64_t last = store.connection().last_insert_id();
    for (std::size_t i = 0; i < count; ++i) rows.push_back(Row{last - static_cast<std::int64_t>(count - 1 - i), {}, {}});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  // A line with a message id whose row the statement skipped is a repeat; a skipped line has
  // no row, and a written one the next row in order.
  const std::size_t outcomes = written_.size();
  auto next = rows.begin();
  for (const Queued::Line& l : lines) {
    const bool wrote = next != rows.end() &&
                       (!returning || (next->buffer == q.key(l) && next->msgid == q.msgid(l)));
    if (!wrote) {
      written_.push_back(Written{Received::duplicate(), 0});
      continue;
    }
    const std::size_t t = ticket();
    written_.push_back(Written{Received::stored(next->id), t});
    ++next;
  }
  // Every line has its outcome before anything else is written.
  for (std::size_t i = 0; i < count; ++i) {
    if (written_[outcomes + i].received && written_[outcomes + i].received->kind == Received::Kind::stored)
      after_insert(store, std::string(q.key(lines[i])), q.buffer(lines[i]));
  }
  check_transaction(store);
}

StoreResult<void> Recording::insert(ServerStore& store, std::string_view key, std::string_view sender,
                                     std::string_view text, std::int64_t created_at,
                                     std::optional<std::string_view> msgid) {
  if (!insert_) {
    auto stmt = KIVO_TRY(store.connection().prepare_cached(
        "INSERT OR IGNORE INTO messages(server_id, buffer, sender, text, created_at, msgid) "
        "VALUES (?1,?2,?3,?4,?5,?6)"));
    KIVO_TRY_VOID(stmt.bind(1, server_id_));
    insert_ = std::make_unique<Statement>(std::move(stmt));
  }
  Statement& stmt = *insert_;
  // The texts are the caller's, alive until the reset below.
  KIVO_TRY_VOID(stmt.bind_borrowed(2, key));
  KIVO_TRY_VOID(stmt.bind_borrowed(3, sender));
  KIVO_TRY_VOID(stmt.bind_borrowed(4, text));
  KIVO_TRY_VOID(stmt.bind(5, created_at));
  KIVO_TRY_VOID(msgid ? stmt.bind_borrowed(6, *msgid) : stmt.bind(6, std::nullopt));
  auto ran = stmt.run();
  stmt.reset();
  return ran;
}

StoreResult<bool> Recording::has_buffer(ServerStore& store, std::string_view buffer) {
  flush(store);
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
  if (!c->own || c->own->first != nickname) c->own.emplace(std::string(nickname), mentions::OwnNickname(nickname));
  c->text.assign(text);
  const mentions::MatchContext context{name, buffer, sender, nickname, mapping};
  // An empty nickname looks for nothing, as matches() has it.
  if (nickname.empty()) return matcher->matches_any(context, {}, c->text);
  return matcher->matches_any(context, std::span(&c->own->second, 1), c->text);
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
  flush(store);
  ensure_transaction(store);
  auto row = store.redact(server_id_, msgid);
  if (row && *row) (void)ticket();
  check_transaction(store);
  return row;
}

}  // namespace kivo_core::servers
