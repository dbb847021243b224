/*
 * Deletes servers in small steps, driven by a queue of ids stored as a JSON array. queue_deletion
 * marks a server and its children as removed and appends the id; continue_deletion is then called
 * until it answers false, first clearing messages in batches and then dropping the rows and the
 * queue entry together.
 */
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "servers/database.hpp"
#include "servers/deletion.hpp"
#include "servers/settings.hpp"

#include <algorithm>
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

// A document that is absent, unparsable or not an array reads as an empty queue, and items that
// are not integers are skipped.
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
  // An id is queued once; a repeated request only sets the removed flags again.
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return {};
  ids.push_back(id);
  return write_queue(db, ids);
}

StoreResult<std::vector<std::int64_t>> ServerStore::servers_being_deleted() { return queued_deletions(db_); }

StoreResult<bool> ServerStore::continue_deletion(std::uint32_t rows) {
  const std::vector<std::int64_t> queued = KIVO_TRY(queued_deletions(db_));
  if (queued.empty()) return false;
  const std::int64_t id = queued.front();
  {
    // Whole messages only, by their key: each step commits by itself and is never undone.
    auto stmt = KIVO_TRY(db_.prepare(
        "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE server_id IN (SELECT ?1 UNION ALL "
        "SELECT id FROM servers WHERE parent_id=?1) LIMIT ?2)",
        id, std::int64_t{rows}));
    KIVO_TRY_VOID(stmt.run());
    // A full batch means more messages may remain. With rows = 500 and 1200 messages, two calls
    // return here and the third deletes 200 and goes on to the final step.
    if (rows > 0 && db_.changes() >= static_cast<std::int64_t>(rows)) return true;
  }
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  // The queue is read again under the write lock, since it may have changed after the first read.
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
