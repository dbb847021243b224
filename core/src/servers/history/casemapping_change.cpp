#include "servers/history/buffers.hpp"
#include "servers/store/database.hpp"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <utility>

namespace kivo_core::servers {

namespace {

// The SQL function kivo_refold(text), defined for the length of one change: the text folded
// under the new mapping.
class RefoldFunction {
 public:
  RefoldFunction(Connection& db, Casemapping mapping) : db_(db), mapping_(mapping) {
    rc_ = sqlite3_create_function_v2(db_.handle(), name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                     &mapping_, &call, nullptr, nullptr, nullptr);
  }
  ~RefoldFunction() {
    if (rc_ == SQLITE_OK)
      sqlite3_create_function_v2(db_.handle(), name, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  RefoldFunction(const RefoldFunction&) = delete;
  RefoldFunction& operator=(const RefoldFunction&) = delete;

  [[nodiscard]] StoreResult<void> status() const {
    if (rc_ != SQLITE_OK) return db_.last_error();
    return {};
  }

 private:
  static constexpr const char* name = "kivo_refold";

  static void call(sqlite3_context* context, int, sqlite3_value** args) {
    const auto* mapping = static_cast<const Casemapping*>(sqlite3_user_data(context));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    if (text == nullptr) {
      sqlite3_result_null(context);
      return;
    }
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
    const std::string folded = mapping->fold(std::string_view(text, size));
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }

  Connection& db_;
  Casemapping mapping_;
  int rc_ = SQLITE_ERROR;
};

// A larger page cache for the length of one change. Re-keying rewrites every row of the server
// and its entries in two indexes, spread over the whole file: in the default cache the same
// pages would be written out and read back many times over, each spill also syncing the
// journal. The cache only grows as pages are used and shrinks back when restored.
class LargerCache {
 public:
  explicit LargerCache(Connection& db) : db_(db) {
    const std::optional<std::int64_t> size = current_size();
    if (size && db_.execute("PRAGMA cache_size=-65536")) previous_ = size;
  }
  ~LargerCache() {
    if (previous_) (void)db_.execute("PRAGMA cache_size=" + std::to_string(*previous_));
  }
  LargerCache(const LargerCache&) = delete;
  LargerCache& operator=(const LargerCache&) = delete;

 private:
  std::optional<std::int64_t> current_size() {
    auto stmt = db_.prepare("PRAGMA cache_size");
    if (!stmt || !stmt->single_row()) return std::nullopt;
    auto size = stmt->integer(0);
    return size ? std::optional<std::int64_t>(*size) : std::nullopt;
  }

  Connection& db_;
  std::optional<std::int64_t> previous_;
};

// Every message whose key folds differently moves to the folded key, all in one statement
// rather than one pass over the table per conversation. Rows that meet under one key keep their
// ids, senders, texts and times; two of them with the same message id break the unique index
// and fail the change.
StoreResult<void> refold_messages(Connection& db, std::int64_t server_id, Casemapping mapping) {
  RefoldFunction refold(db, mapping);
  KIVO_TRY_VOID(refold.status());
  auto stmt = KIVO_TRY(db.prepare(
      "UPDATE messages SET buffer=kivo_refold(buffer) WHERE server_id=?1 AND buffer<>kivo_refold(buffer)", server_id));
  return stmt.run();
}

// Drafts that meet under the new key are joined with one space: the one already there first,
// then the moved ones in byte order of their old keys.
StoreResult<void> refold_drafts(Connection& db, std::int64_t server_id, Casemapping mapping) {
  std::vector<std::pair<std::string, std::string>> drafts;
  {
    auto stmt =
        KIVO_TRY(db.prepare("SELECT buffer, text FROM drafts WHERE server_id=?1 ORDER BY buffer", server_id));
    while (KIVO_TRY(stmt.step())) {
      std::string key = KIVO_TRY(stmt.text(0));
      drafts.emplace_back(std::move(key), KIVO_TRY(stmt.text(1)));
    }
  }
  for (const auto& [key, text] : drafts) {
    const std::string folded = mapping.fold(key);
    if (folded == key) continue;
    {
      auto stmt = KIVO_TRY(db.prepare("DELETE FROM drafts WHERE server_id=?1 AND buffer=?2", server_id, key));
      KIVO_TRY_VOID(stmt.run());
    }
    auto stmt = KIVO_TRY(db.prepare(
        "INSERT INTO drafts(server_id, buffer, text) VALUES (?1,?2,?3) "
        "ON CONFLICT(server_id, buffer) DO UPDATE SET text=drafts.text || ' ' || excluded.text",
        server_id, folded, text));
    KIVO_TRY_VOID(stmt.run());
  }
  return {};
}

StoreResult<void> refold_closed(Connection& db, std::int64_t server_id, Casemapping mapping) {
  ClosedBuffers closed = KIVO_TRY(read_closed(db));
  const auto server = closed.find(server_id);
  if (server == closed.end()) return {};
  std::set<std::string> folded;
  for (const std::string& key : server->second) folded.insert(mapping.fold(key));
  server->second = std::move(folded);
  return write_closed(db, closed);
}

// Each display name moves to its own fold; among names that meet, the one stored under the
// greatest old key stays.
StoreResult<void> refold_names(Connection& db, std::int64_t server_id, Casemapping mapping) {
  BufferNames names = KIVO_TRY(read_names(db));
  const auto server = names.find(server_id);
  if (server == names.end()) return {};
  std::map<std::string, std::string> rebuilt;
  for (auto& [old_key, name] : server->second) rebuilt.insert_or_assign(mapping.fold(name), std::move(name));
  server->second = std::move(rebuilt);
  return write_names(db, names);
}

}  // namespace

StoreResult<void> ServerStore::set_casemapping(std::int64_t server_id, Casemapping mapping) {
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  {
    auto stmt = KIVO_TRY(db_.prepare("UPDATE servers SET casemapping=?2 WHERE id=?1 AND casemapping<>?2", server_id,
                                     mapping.token()));
    KIVO_TRY_VOID(stmt.run());
  }
  if (db_.changes() == 0) {
    // Nothing changed: the transaction rolls back either way.
    auto stmt = KIVO_TRY(db_.prepare("SELECT EXISTS(SELECT 1 FROM servers WHERE id=?1)", server_id));
    KIVO_TRY_VOID(stmt.single_row());
    if (!KIVO_TRY(stmt.flag(0))) return StoreError::invalid("Server not found.");
    return {};
  }
  LargerCache cache(db_);
  KIVO_TRY_VOID(refold_messages(db_, server_id, mapping));
  KIVO_TRY_VOID(refold_drafts(db_, server_id, mapping));
  KIVO_TRY_VOID(refold_closed(db_, server_id, mapping));
  KIVO_TRY_VOID(refold_names(db_, server_id, mapping));
  return tx.commit();
}

}  // namespace kivo_core::servers
