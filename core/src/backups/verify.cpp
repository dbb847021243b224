/*
 * Judges an open database: the integrity check and the schema version are compared together, then
 * foreign keys are searched for violations.
 */
#include "backups/copies.hpp"

#include "servers/store/database.hpp"

namespace kivo_core::backups {

StoreResult<std::int64_t> schema_version(Connection& db) {
  auto stmt = KIVO_TRY(db.prepare("PRAGMA user_version"));
  KIVO_TRY_VOID(stmt.single_row());
  return stmt.integer(0);
}

StoreResult<void> verify(Connection& db, std::int64_t expected_version) {
  std::string integrity;
  {
    auto stmt = KIVO_TRY(db.prepare("PRAGMA integrity_check"));
    KIVO_TRY_VOID(stmt.single_row());
    integrity = KIVO_TRY(stmt.text(0));
  }
  const std::int64_t version = KIVO_TRY(schema_version(db));
  if (integrity != "ok" || version != expected_version) return StoreError::backup("integrity or schema mismatch");
  auto orphans = KIVO_TRY(db.prepare("PRAGMA foreign_key_check"));
  if (KIVO_TRY(orphans.step())) return StoreError::backup("foreign key mismatch");
  return {};
}

}  // namespace kivo_core::backups
