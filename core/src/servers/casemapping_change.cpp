/*
 * Changes a server's stored casemapping and moves its messages, drafts, closed marks and display
 * names to the buffer keys that the new mapping gives. set_casemapping updates the server row
 * first, then runs one helper for each kind of data. The helpers share its connection and its
 * immediate transaction, so an error in one of them returns before the commit and the earlier
 * steps are rolled back with it.
 */
#include "servers/buffers.hpp"
#include "servers/database.hpp"

#include <utility>

namespace kivo_core::servers {

namespace {

StoreResult<void> refold_messages(Connection& db, std::int64_t server_id, Casemapping mapping) {
  // The keys are read to the end before the first UPDATE, so no SELECT is still stepping through
  // the table while its buffer column changes.
  std::vector<std::string> keys;
  {
    auto stmt = KIVO_TRY(db.prepare("SELECT DISTINCT buffer FROM messages WHERE server_id=?1", server_id));
    while (KIVO_TRY(stmt.step())) keys.push_back(KIVO_TRY(stmt.text(0)));
  }
  for (const std::string& key : keys) {
    const std::string folded = mapping.fold(key);
    if (folded == key) continue;
    auto stmt = KIVO_TRY(db.prepare("UPDATE messages SET buffer=?3 WHERE server_id=?1 AND buffer=?2", server_id, key,
                                    folded));
    KIVO_TRY_VOID(stmt.run());
  }
  return {};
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
      // The old row can go first because its text is already held in `drafts`. If fold turns "#A"
      // into "#a", with "one" stored under "#A" and "two" under "#a", the insert below meets the
      // "#a" row and leaves "two one".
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
  // A set merges closed marks that meet under one new key.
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
  // The map is walked in ascending key order and insert_or_assign overwrites, so the greatest old
  // key wins. std::move is only a cast here: the name is moved inside the call, after fold has
  // read it.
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
  // No change means either an unknown server or a mapping that was already stored; the query below
  // tells them apart.
  if (db_.changes() == 0) {
    // Nothing changed: the transaction rolls back either way.
    auto stmt = KIVO_TRY(db_.prepare("SELECT EXISTS(SELECT 1 FROM servers WHERE id=?1)", server_id));
    KIVO_TRY_VOID(stmt.single_row());
    if (!KIVO_TRY(stmt.flag(0))) return StoreError::invalid("Server not found.");
    return {};
  }
  KIVO_TRY_VOID(refold_messages(db_, server_id, mapping));
  KIVO_TRY_VOID(refold_drafts(db_, server_id, mapping));
  KIVO_TRY_VOID(refold_closed(db_, server_id, mapping));
  KIVO_TRY_VOID(refold_names(db_, server_id, mapping));
  return tx.commit();
}

}  // namespace kivo_core::servers
