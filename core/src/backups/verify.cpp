#include "backups/copies.hpp"
#include "backups/sqlite.hpp"

namespace kivo_core::backups {

StoreResult<void> verify(sqlite3* db, std::int64_t expected_version) {
  const std::string integrity = KIVO_TRY(sqlite::single_text(db, "PRAGMA integrity_check"));
  const std::int64_t version = KIVO_TRY(sqlite::single_integer(db, "PRAGMA user_version"));
  if (integrity != "ok" || version != expected_version) return StoreError::backup("integrity or schema mismatch");
  if (KIVO_TRY(sqlite::has_row(db, "PRAGMA foreign_key_check"))) return StoreError::backup("foreign key mismatch");
  return {};
}

}  // namespace kivo_core::backups
