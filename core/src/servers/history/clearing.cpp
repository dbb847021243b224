/*
 * Deletes stored messages, either of one conversation or of the whole profile, and reports how
 * many rows went and the highest id handed out by then. Both clearings refuse to start
 * unconfirmed. They then read that id, delete, and bring the closed-conversation marks in line
 * inside one transaction, so an error on the way leaves before the commit and keeps nothing.
 */
#include "servers/history/clearing.hpp"

#include "base/json_writer.hpp"
#include "servers/history/buffers.hpp"
#include "servers/store/database.hpp"

#include <ostream>

namespace kivo_core::servers {

StoreResult<std::optional<std::int64_t>> last_message_id(Connection& db) {
  // SQLite keeps this counter apart from the rows, so it stands even when the table is empty:
  // after ids 1 to 40 are deleted it still answers 40.
  auto stmt = KIVO_TRY(db.prepare("SELECT seq FROM sqlite_sequence WHERE name='messages'"));
  if (!KIVO_TRY(stmt.step())) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(KIVO_TRY(stmt.integer(0)));
}

void to_json(std::string& out, const ClearResult& r) {
  json::ObjectWriter o(out);
  o.unsigned_integer("count", r.count);
  if (r.through_id) o.integer("throughId", *r.through_id);
  else json::write_null(o.key("throughId"));
  o.end();
}

std::ostream& operator<<(std::ostream& out, const ClearResult& r) {
  std::string json;
  to_json(json, r);
  return out << json;
}

StoreResult<ClearResult> ServerStore::clear_buffer(std::int64_t server_id, std::string_view buffer, bool confirmed) {
  if (!confirmed) return StoreError::invalid("Confirm before clearing this conversation.");
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::deferred));
  ClearResult result;
  // Read inside the transaction, so no other connection's message can fall between this id and the
  // delete.
  result.through_id = KIVO_TRY(last_message_id(db_));
  const Casemapping mapping = KIVO_TRY(casemapping(server_id));
  const std::string key = mapping.fold(buffer);
  {
    auto stmt = KIVO_TRY(db_.prepare("DELETE FROM messages WHERE server_id=?1 AND buffer=?2", server_id, key));
    KIVO_TRY_VOID(stmt.run());
    // Taken before write_closed() below, whose own statements would replace the count.
    result.count = static_cast<std::uint64_t>(db_.changes());
  }
  ClosedBuffers closed = KIVO_TRY(read_closed(db_));
  // erase() answers 0 for a conversation that was not closed, and the document is then left
  // unwritten.
  if (const auto server = closed.find(server_id); server != closed.end() && server->second.erase(key) != 0) {
    if (server->second.empty()) closed.erase(server);
    KIVO_TRY_VOID(write_closed(db_, closed));
  }
  KIVO_TRY_VOID(tx.commit());
  return result;
}

StoreResult<ClearResult> ServerStore::clear_history(bool confirmed) {
  if (!confirmed) return StoreError::invalid("Confirm before clearing local history.");
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::deferred));
  ClearResult result;
  result.through_id = KIVO_TRY(last_message_id(db_));
  {
    auto stmt = KIVO_TRY(db_.prepare("DELETE FROM messages"));
    KIVO_TRY_VOID(stmt.run());
    result.count = static_cast<std::uint64_t>(db_.changes());
  }
  // Only a draft keeps a conversation without messages closed.
  ClosedBuffers closed = KIVO_TRY(read_closed(db_));
  for (auto server = closed.begin(); server != closed.end();) {
    for (auto key = server->second.begin(); key != server->second.end();) {
      auto stmt = KIVO_TRY(db_.prepare("SELECT EXISTS(SELECT 1 FROM drafts WHERE server_id=?1 AND buffer=?2)",
                                       server->first, *key));
      KIVO_TRY_VOID(stmt.single_row());
      // Both branches yield a valid next position; advancing an erased iterator would not.
      key = KIVO_TRY(stmt.flag(0)) ? std::next(key) : server->second.erase(key);
    }
    server = server->second.empty() ? closed.erase(server) : std::next(server);
  }
  KIVO_TRY_VOID(write_closed(db_, closed));
  KIVO_TRY_VOID(tx.commit());
  return result;
}

}  // namespace kivo_core::servers
