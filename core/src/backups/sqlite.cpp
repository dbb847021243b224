/*
 * Wraps SQLite's C calls so that connections and statements release themselves and failures come
 * back as results. open yields a configured connection; the query helpers each prepare one
 * statement and step it once, so rows after the first are not looked at. Error texts are taken
 * from the connection right after the failing call, before a later call can replace them.
 */
#include "backups/sqlite.hpp"

#include <sqlite3.h>

#include <string_view>

namespace kivo_core::backups::sqlite {

namespace {

struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

StoreResult<Stmt> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return error_of(db, rc);
  // Preparing an empty text or a lone comment succeeds but yields no statement, so the result code
  // alone is not enough.
  if (!stmt) return StoreError::database(SQLITE_MISUSE, "empty statement");
  return stmt;
}

// Steps once: true with a row ready, false when done.
StoreResult<bool> step(sqlite3* db, sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(db, rc);
}

}  // namespace

// The v2 form puts off the real close while statements are still open, so a connection may be
// dropped before its last statement.
void Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

StoreError error_of(sqlite3* db, int rc) {
  // Without a handle, as when opening runs out of memory, the text comes from the code alone.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return StoreError::database(rc, message != nullptr ? message : sqlite3_errstr(rc));
}

StoreResult<Db> open(const std::filesystem::path& path, int flags) {
  const std::string& name = path.native();
  // c_str() would end at the NUL, and SQLite would open a different, shorter path.
  if (name.find('\0') != std::string::npos)
    return StoreError::database(SQLITE_CANTOPEN, "the database path holds a NUL byte");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Db db(raw);  // a failed open may still have allocated a handle
  if (rc != SQLITE_OK) return error_of(db.get(), rc);
  // From here on codes carry their extended part: a busy snapshot is 517, and its low byte, 5, is
  // the plain busy code.
  sqlite3_extended_result_codes(db.get(), 1);
  const int timeout_rc = sqlite3_busy_timeout(db.get(), busy_timeout_ms);
  if (timeout_rc != SQLITE_OK) return error_of(db.get(), timeout_rc);
  return db;
}

StoreResult<std::string> single_text(sqlite3* db, const char* sql) {
  auto stmt = KIVO_TRY(prepare(db, sql));
  if (!KIVO_TRY(step(db, stmt.get()))) return StoreError::database(SQLITE_DONE, "query returned no rows");
  // Checked before reading, because SQLite would otherwise convert a number to text silently.
  if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT)
    return StoreError::database(SQLITE_MISMATCH, "column 0 is not text");
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  // Copied by length, since the pointer dies when the statement is finalized on return and the
  // text may hold a NUL.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
}

StoreResult<std::int64_t> single_integer(sqlite3* db, const char* sql) {
  auto stmt = KIVO_TRY(prepare(db, sql));
  if (!KIVO_TRY(step(db, stmt.get()))) return StoreError::database(SQLITE_DONE, "query returned no rows");
  if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER)
    return StoreError::database(SQLITE_MISMATCH, "column 0 is not an integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

StoreResult<bool> has_row(sqlite3* db, const char* sql) {
  auto stmt = KIVO_TRY(prepare(db, sql));
  return step(db, stmt.get());
}

}  // namespace kivo_core::backups::sqlite
