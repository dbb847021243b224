/*
 * Reads, adds, edits and removes saved servers, and deletes the rows that hang on them. Input is
 * validated before the first write, and edits that check a row before changing it do both in one
 * immediate transaction. Removal records the ids in removed_servers, then either archives the rows
 * or queues them for deletion in steps. That table also keeps used ids from being given out again
 * and lists the servers whose credentials still have to be cleaned up.
 */
#include "servers/history/buffers.hpp"
#include "servers/store/database.hpp"
#include "servers/records/deletion.hpp"
#include "servers/records/networks.hpp"
#include "servers/records/text_rules.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace kivo_core::servers {

namespace {

constexpr std::size_t max_path = 4096;

// The column numbers follow the SELECT in ServerStore::servers, so the two must change together. A
// value of the wrong kind fails the read, and with it the whole list, but an unknown casemapping
// or unreadable details fall back to defaults.
StoreResult<Server> read_server(const Statement& row) {
  Server s;
  s.id = KIVO_TRY(row.integer(0));
  s.name = KIVO_TRY(row.text(1));
  s.host = KIVO_TRY(row.text(2));
  const std::int64_t port = KIVO_TRY(row.integer(3));
  // Checked before narrowing: 70000 would otherwise turn into port 4464 without a sign.
  if (port < 0 || port > 65535) return StoreError::database(SQLITE_MISMATCH, "a stored port is out of range");
  s.port = static_cast<std::uint16_t>(port);
  s.nickname = KIVO_TRY(row.text(4));
  s.tls = KIVO_TRY(row.flag(5));
  s.autoconnect = KIVO_TRY(row.flag(6));
  if (!row.is_null(7)) s.client_cert_path = KIVO_TRY(row.text(7));
  if (!row.is_null(8)) s.client_key_path = KIVO_TRY(row.text(8));
  const std::string mapping = KIVO_TRY(row.text(9));
  s.casemapping = Casemapping::from_token(mapping).value_or(Casemapping(Casemapping::rfc1459));
  const std::string details = KIVO_TRY(row.text(10));
  // Details that do not read leave every preference unset, so the server still appears in the
  // list.
  if (auto read = read_server_details(details)) s.details = std::move(*read);
  s.parent_id = KIVO_TRY(row.optional_integer(11));
  if (!row.is_null(12)) s.netid = KIVO_TRY(row.text(12));
  return s;
}

// Succeeds even when no row matches; a caller that needs to know asks changes() right afterwards.
StoreResult<void> run(Connection& db, std::string_view sql, std::int64_t id) {
  auto stmt = KIVO_TRY(db.prepare(sql, id));
  return stmt.run();
}

// Absolute, 1 to 4096 bytes, no control character.
bool acceptable_path(std::string_view path) {
  return !path.empty() && path.size() <= max_path && path.front() == '/' && text::no_control(path);
}

// The cleaned document as it is stored.
StoreResult<std::string> details_json(const ServerDetails& details) {
  const ServerDetails clean = KIVO_TRY(details.cleaned());
  // The writer would replace broken UTF-8 by U+FFFD: the stored text would not be the
  // document. Cleaning refuses such texts where it checks them; whatever else holds one is
  // not saved.
  std::string json = to_json(clean);
  if (const auto back = read_server_details(json); !back || !(*back == clean))
    return StoreError::invalid("Could not save the server settings.");
  return json;
}

StoreResult<void> write_details(Connection& db, std::int64_t id, std::string_view json) {
  auto stmt = KIVO_TRY(
      db.prepare("UPDATE servers SET details=?1 WHERE id=?2 AND removed=0 AND parent_id IS NULL", json, id));
  KIVO_TRY_VOID(stmt.run());
  // SQLite counts a matched row even if its new value equals the old one, so zero means that no
  // live top-level server has this id.
  if (db.changes() == 0) return StoreError::invalid("This server no longer exists.");
  return {};
}

// A new top-level server row with its details document in one statement, so the row never
// exists without them; answers its id, which no row has ever had.
StoreResult<std::int64_t> insert_server(Connection& db, const NewServer& server, const ValidatedServer& valid,
                                        std::string_view details_json) {
  // The next id is one above the highest in either table: with servers 1 and 2 and a removed
  // server 5 it is 6, and with both tables empty it is 1. Looking at servers alone would reuse the
  // id of a deleted server. Choosing the id inside the INSERT leaves no gap in which another
  // writer could take it.
  auto stmt = KIVO_TRY(db.prepare(
      "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect, details) VALUES ((SELECT "
      "coalesce(max(id), 0) + 1 FROM (SELECT id FROM servers UNION ALL SELECT id FROM removed_servers)), ?1, ?2, ?3, "
      "?4, ?5, ?6, ?7)",
      valid.name, valid.host, std::int64_t{server.port}, valid.nickname, std::int64_t{server.tls},
      std::int64_t{server.autoconnect}, details_json));
  KIVO_TRY_VOID(stmt.run());
  return db.last_insert_id();
}

// The six columns of a live top-level server; runs inside the caller's transaction.
StoreResult<void> update_columns(Connection& db, std::int64_t id, const NewServer& server,
                                 const ValidatedServer& valid) {
  {
    // No row comes back for an unknown id, an archived server or a network entry, and all three
    // are refused alike.
    auto stmt = KIVO_TRY(
        db.prepare("SELECT client_cert_path FROM servers WHERE id=?1 AND removed=0 AND parent_id IS NULL", id));
    if (!KIVO_TRY(stmt.step())) return StoreError::invalid("Server not found.");
    // Together with the TLS check in set_client_certificate, this keeps a stored certificate from
    // ending up on a server without TLS.
    if (!stmt.is_null(0) && !server.tls)
      return StoreError::invalid("Remove the client certificate before turning off TLS.");
  }
  // The id alone is enough here, since the SELECT above found the row live and top-level in the
  // same transaction.
  auto stmt = KIVO_TRY(db.prepare(
      "UPDATE servers SET name=?2, host=?3, port=?4, nickname=?5, tls=?6, autoconnect=?7 WHERE id=?1", id,
      valid.name, valid.host, std::int64_t{server.port}, valid.nickname, std::int64_t{server.tls},
      std::int64_t{server.autoconnect}));
  return stmt.run();
}

}  // namespace

// --- Reading ---------------------------------------------------------------------------------

StoreResult<std::vector<Server>> ServerStore::servers(bool removed) {
  auto stmt = KIVO_TRY(db_.prepare(
      "SELECT id, name, host, port, nickname, tls, autoconnect, client_cert_path, client_key_path, casemapping, "
      "details, parent_id, netid FROM servers WHERE removed=?1 ORDER BY id",
      std::int64_t{removed ? 1 : 0}));
  std::vector<Server> out;
  while (KIVO_TRY(stmt.step())) out.push_back(KIVO_TRY(read_server(stmt)));
  // The live list needs no such filter, because queueing a server also archives it and its network
  // entries.
  if (removed) {
    // Servers whose deletion is under way are gone already, with their network entries.
    const std::vector<std::int64_t> deleting = KIVO_TRY(queued_deletions(db_));
    // Takes an optional so that the same test serves a row's own id and its parent's; a top-level
    // server has no parent and passes the second test. With bouncer 4 queued, both row 4 and its
    // network entry 7 are left out.
    const auto queued = [&](std::optional<std::int64_t> id) {
      return id && std::find(deleting.begin(), deleting.end(), *id) != deleting.end();
    };
    std::erase_if(out, [&](const Server& s) { return queued(s.id) || queued(s.parent_id); });
  }
  return out;
}

StoreResult<std::vector<Server>> ServerStore::list() { return servers(false); }

StoreResult<std::vector<Server>> ServerStore::archived() { return servers(true); }

// --- Adding and editing ----------------------------------------------------------------------

StoreResult<std::int64_t> ServerStore::add(const NewServer& server) {
  const ValidatedServer valid = KIVO_TRY(validate(server));
  return insert_server(db_, server, valid, "{}");  // the column's own default: every detail unset
}

StoreResult<std::int64_t> ServerStore::add(const NewServer& server, const ServerDetails& details) {
  const ValidatedServer valid = KIVO_TRY(validate(server));
  // Both checks come before the insert, so a refused details document leaves no server behind.
  const std::string json = KIVO_TRY(details_json(details));
  return insert_server(db_, server, valid, json);
}

StoreResult<void> ServerStore::update(std::int64_t id, const NewServer& server) {
  const ValidatedServer valid = KIVO_TRY(validate(server));
  // An immediate transaction takes the write lock at the start, so no other connection can change
  // the row between the check and the update.
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  KIVO_TRY_VOID(update_columns(db_, id, server, valid));
  return tx.commit();
}

StoreResult<void> ServerStore::update(std::int64_t id, const NewServer& server, const ServerDetails& details) {
  const ValidatedServer valid = KIVO_TRY(validate(server));
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  KIVO_TRY_VOID(update_columns(db_, id, server, valid));
  // The columns are already updated at this point, but a refusal returns before the commit, so
  // columns and details are saved together or not at all. An unknown id has been reported by now,
  // ahead of any fault in the details.
  const std::string json = KIVO_TRY(details_json(details));
  KIVO_TRY_VOID(write_details(db_, id, json));
  return tx.commit();
}

StoreResult<void> ServerStore::set_details(std::int64_t id, const ServerDetails& details) {
  const std::string json = KIVO_TRY(details_json(details));
  // A single UPDATE carries its own check in the WHERE clause, so no transaction is opened.
  return write_details(db_, id, json);
}

// --- Removing --------------------------------------------------------------------------------

StoreResult<void> ServerStore::remove(std::int64_t id, bool keep_history, bool confirmed) {
  if (!confirmed) return StoreError::invalid("Confirm before removing this server.");
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  // Only a live top-level server passes: a network entry cannot be removed on its own here, and a
  // second removal of the same server is refused.
  if (!KIVO_TRY(is_bouncer(db_, id))) return StoreError::invalid("Server not found.");
  // The mark for pending credentials is set in the same transaction as the removal, so a crash
  // afterwards cannot lose the clean-up.
  KIVO_TRY_VOID(run(db_, "INSERT INTO removed_servers(id, credentials_pending) VALUES (?1, 1)", id));
  // The network entries are recorded too, which reserves their ids, but with no clean-up pending.
  // This must come before the rows are archived below: afterwards removed=0 would match none of
  // them.
  KIVO_TRY_VOID(run(db_,
                    "INSERT INTO removed_servers(id, credentials_pending) SELECT id, 0 FROM servers "
                    "WHERE parent_id=?1 AND removed=0",
                    id));
  // Archiving keeps all rows and hides the bouncer and its network entries in one statement.
  if (keep_history) KIVO_TRY_VOID(run(db_, "UPDATE servers SET removed=1 WHERE id=?1 OR parent_id=?1", id));
  else KIVO_TRY_VOID(queue_deletion(db_, id));  // continue_deletion() deletes its rows in steps
  return tx.commit();
}

StoreResult<void> ServerStore::delete_archived(std::int64_t id, bool confirmed) {
  if (!confirmed) return StoreError::invalid("Confirm before deleting this server's history.");
  auto tx = KIVO_TRY(Transaction::begin(db_, Transaction::Begin::immediate));
  {
    // A live server is refused: it has to go through remove() first.
    auto stmt = KIVO_TRY(db_.prepare("SELECT EXISTS(SELECT 1 FROM servers WHERE id=?1 AND removed=1)", id));
    KIVO_TRY_VOID(stmt.single_row());
    if (!KIVO_TRY(stmt.flag(0))) return StoreError::invalid("Server not found.");
  }
  {
    // One whose deletion is under way, or whose bouncer's is, is gone already.
    auto stmt = KIVO_TRY(db_.prepare("SELECT parent_id FROM servers WHERE id=?1", id));
    // The check above found the row in this same transaction, so exactly one row is expected.
    KIVO_TRY_VOID(stmt.single_row());
    const auto parent = KIVO_TRY(stmt.optional_integer(0));
    const std::vector<std::int64_t> deleting = KIVO_TRY(queued_deletions(db_));
    // The parent is empty for a top-level server and then equals no queued id. For entry 7 under
    // bouncer 4, either id in the queue refuses the request.
    for (const std::int64_t queued : deleting)
      if (queued == id || queued == parent) return StoreError::invalid("Server not found.");
  }
  KIVO_TRY_VOID(queue_deletion(db_, id));  // continue_deletion() deletes its rows in steps
  return tx.commit();
}

StoreResult<void> delete_with_networks(Connection& db, std::int64_t id) {
  // The ids are collected before anything is deleted, because deleting from a table while a SELECT
  // still steps through it leaves open which rows that SELECT returns.
  std::vector<std::int64_t> children;
  {
    auto stmt = KIVO_TRY(db.prepare("SELECT id FROM servers WHERE parent_id=?1", id));
    while (KIVO_TRY(stmt.step())) children.push_back(KIVO_TRY(stmt.integer(0)));
  }
  // The bouncer goes last, so no entry is left pointing at a missing parent. The first failure
  // stops the loop, and undoing the earlier deletions is up to the caller's transaction.
  for (const std::int64_t child : children) KIVO_TRY_VOID(delete_server_rows(db, child));
  return delete_server_rows(db, id);
}

StoreResult<void> delete_server_rows(Connection& db, std::int64_t id) {
  // Deletes all remaining messages in one statement, however many there are; with a long history,
  // the bounded steps should have run before this.
  KIVO_TRY_VOID(run(db, "DELETE FROM messages WHERE server_id=?1", id));
  KIVO_TRY_VOID(run(db, "DELETE FROM drafts WHERE server_id=?1", id));
  KIVO_TRY_VOID(run(db, "DELETE FROM ignores WHERE server_id=?1", id));
  // The closed marks, like the display names below, are one collection for all servers. Each is
  // read whole and written back only if it held something for this id.
  ClosedBuffers closed = KIVO_TRY(read_closed(db));
  if (closed.erase(id) != 0) KIVO_TRY_VOID(write_closed(db, closed));
  BufferNames names = KIVO_TRY(read_names(db));
  if (names.erase(id) != 0) KIVO_TRY_VOID(write_names(db, names));
  return run(db, "DELETE FROM servers WHERE id=?1", id);
}

// --- Client certificate ----------------------------------------------------------------------

StoreResult<void> ServerStore::set_client_certificate(std::int64_t id, std::string_view cert_path,
                                                      std::optional<std::string_view> key_path) {
  // A missing key path is accepted, as the key may be in the certificate file; one that is given
  // must pass the same test as the certificate's.
  if (!acceptable_path(cert_path) || (key_path && !acceptable_path(*key_path)))
    return StoreError::invalid("Choose the full path of the client certificate and key files.");
  {
    auto stmt = KIVO_TRY(db_.prepare("SELECT tls FROM servers WHERE id=?1 AND removed=0 AND parent_id IS NULL", id));
    if (!KIVO_TRY(stmt.step())) return StoreError::invalid("Server not found.");
    if (!KIVO_TRY(stmt.flag(0))) return StoreError::invalid("A client certificate requires a secure TLS connection.");
  }
  // Both columns are set together, so the key path of an earlier certificate does not stay behind
  // with the new one.
  auto stmt = KIVO_TRY(
      db_.prepare("UPDATE servers SET client_cert_path=?1, client_key_path=?2 WHERE id=?3", cert_path, key_path, id));
  return stmt.run();
}

StoreResult<void> ServerStore::clear_client_certificate(std::int64_t id) {
  KIVO_TRY_VOID(
      run(db_, "UPDATE servers SET client_cert_path=NULL, client_key_path=NULL WHERE id=?1 AND removed=0", id));
  // Zero changes means no live server has this id. A server without a certificate still counts as
  // changed, so clearing twice succeeds.
  if (db_.changes() == 0) return StoreError::invalid("Server not found.");
  return {};
}

// --- Credential clean-up queue ---------------------------------------------------------------

StoreResult<std::vector<std::int64_t>> ServerStore::pending_credential_cleanup() {
  // An id stays in this list until credential_cleanup_done() is called for it, so a clean-up that
  // was interrupted comes up again.
  auto stmt = KIVO_TRY(db_.prepare("SELECT id FROM removed_servers WHERE credentials_pending=1 ORDER BY id"));
  std::vector<std::int64_t> ids;
  while (KIVO_TRY(stmt.step())) ids.push_back(KIVO_TRY(stmt.integer(0)));
  return ids;
}

StoreResult<void> ServerStore::credential_cleanup_done(std::int64_t id) {
  // Only the mark is cleared. The row has to stay, since insert_server() reads it to avoid giving
  // the id to a new server. An unknown id changes nothing and is no error.
  return run(db_, "UPDATE removed_servers SET credentials_pending=0 WHERE id=?1", id);
}

}  // namespace kivo_core::servers
