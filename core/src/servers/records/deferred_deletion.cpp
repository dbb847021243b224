#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "servers/store/database.hpp"
#include "servers/records/deletion.hpp"
#include "servers/store/settings.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <string>

namespace kivo_core::servers {

namespace {

StoreResult<void> write_queue(Connection& db, const std::vector<std::int64_t>& ids) {
  std::string text;
  json::ArrayWriter array(text);
  for (const std::int64_t id : ids) array.next() += std::to_string(id);
  array.end();
  return write_document(db, deleting_document, text);
}

}  // namespace

StoreResult<std::vector<std::int64_t>> queued_deletions(Connection& db) {
  std::vector<std::int64_t> ids;
  const auto text = KIVO_TRY(read_document(db, deleting_document));
  if (!text) return ids;
  const auto doc = json::parse(*text);
  if (!doc || !doc->is_array()) return ids;
  for (const json::Value& item : doc->items)
    if (item.kind == json::Value::Kind::integer) ids.push_back(item.integer);
  return ids;
}

StoreResult<void> queue_deletion(Connection& db, std::int64_t id) {
  {
    auto stmt = KIVO_TRY(db.prepare("UPDATE servers SET removed=1 WHERE id=?1 OR parent_id=?1", id));
    KIVO_TRY_VOID(stmt.run());
  }
  std::vector<std::int64_t> ids = KIVO_TRY(queued_deletions(db));
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return {};
  ids.push_back(id);
  return write_queue(db, ids);
}

StoreResult<std::vector<std::int64_t>> ServerStore::servers_being_deleted() { return queued_deletions(db_); }

StoreResult<bool> ServerStore::continue_deletion(std::uint32_t rows) {
  const std::vector<std::int64_t> queued = KIVO_TRY(queued_deletions(db_));
  if (queued.empty()) return false;
  const std::int64_t id = queued.front();
  // The messages go in the order of their keys, a span of keys a step: neighbouring rows share
  // their pages, so a step writes few of them, and a step reads no more rows than its span
  // however the server's messages lie among the others'.
  const std::int64_t after = deletion_cursor_ && deletion_cursor_->first == id ? deletion_cursor_->second : 0;
  std::optional<std::int64_t> next;
  {
    auto stmt = KIVO_TRY(db_.prepare("SELECT min(id) FROM messages WHERE id>?1", after));
    KIVO_TRY_VOID(stmt.single_row());
    next = KIVO_TRY(stmt.optional_integer(0));
  }
  if (next && rows > 0) {
    const std::int64_t last = *next - 1 + std::int64_t{rows};
    auto stmt = KIVO_TRY(db_.prepare(
        "DELETE FROM messages WHERE id>?1 AND id<=?2 AND +server_id IN (SELECT ?3 UNION ALL SELECT id FROM servers "
        "WHERE parent_id=?3)",
        after, last, id));
    KIVO_TRY_VOID(stmt.run());
    deletion_cursor_ = std::pair{id, last};
    return true;
  }
  // Past the newest message: the rest (what came in meanwhile) in one transaction.
  deletion_cursor_.reset();
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  std::vector<std::int64_t> ids = KIVO_TRY(queued_deletions(db_));
  const auto at = std::find(ids.begin(), ids.end(), id);
  if (at != ids.end()) {
    KIVO_TRY_VOID(delete_with_networks(db_, id));
    ids.erase(at);
    KIVO_TRY_VOID(write_queue(db_, ids));
  }
  KIVO_TRY_VOID(tx.commit());
  return !ids.empty();
}

}  // namespace kivo_core::servers
