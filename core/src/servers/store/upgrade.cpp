#include "servers/store/upgrade.hpp"

#include "backups/copies.hpp"
#include "servers/store/database.hpp"
#include "servers/store/schema_sql.hpp"

#include <cstdio>

namespace kivo_core::servers {

namespace schema {

const Batch& rebuild_messages() {
  static constexpr Batch batch{"R4", 4, sql::r04_messages_autoincrement};
  return batch;
}

std::vector<Batch> upgrade_batches(std::int64_t from_version) {
  std::vector<Batch> plan;
  bool rebuilt = false;
  for (const Batch& batch : batches()) {
    // The rebuild belongs between versions 3 and 5, and only to profiles whose messages table
    // predates it; version 1 profiles get the table as it is now from S2.
    if (!rebuilt && batch.from_version > rebuild_messages().from_version) {
      if (from_version >= 2 && from_version < rebuild_messages().from_version) plan.push_back(rebuild_messages());
      rebuilt = true;
    }
    if (batch.from_version > from_version) plan.push_back(batch);
  }
  return plan;
}

}  // namespace schema

namespace {

constexpr int busy_timeout_ms = 5000;

// Runs the batches the version lacks and checks the result before the commit; a failure rolls
// everything back as `tx` goes.
StoreResult<void> migrate(Connection& db, Transaction tx, std::int64_t from_version) {
  const std::int64_t version = KIVO_TRY(backups::schema_version(db));
  if (version != from_version) return StoreError::unsupported_schema(version);
  for (const schema::Batch& batch : schema::upgrade_batches(from_version)) KIVO_TRY_VOID(db.execute(batch.sql));
  KIVO_TRY_VOID(backups::verify(db, schema::current_version));
  return tx.commit();
}

// The pre-upgrade copy, read through a second, read-only connection while `tx` holds the write
// lock.
StoreResult<std::filesystem::path> copy_before_upgrade(const std::filesystem::path& path) {
  auto reader = KIVO_TRY(Connection::open(path, Connection::Mode::read_only));
  KIVO_TRY_VOID(reader.set_busy_timeout(busy_timeout_ms));
  return backups::create_backup(reader, path, backups::Kind::backup);
}

// A rotation that cannot remove a copy does not fail the upgrade; it is only reported.
void rotate(const std::filesystem::path& path, backups::Kind kind) {
  if (!backups::rotate_backups(path, kind)) std::fputs("Could not remove an older profile backup.\n", stderr);
}

}  // namespace

StoreResult<std::filesystem::path> ServerStore::upgrade(const std::filesystem::path& path) {
  auto db = KIVO_TRY(Connection::open(path, Connection::Mode::read_write));
  KIVO_TRY_VOID(db.set_busy_timeout(busy_timeout_ms));
  const std::int64_t from_version = KIVO_TRY(backups::schema_version(db));
  if (from_version < schema::oldest_upgradable_version || from_version >= schema::current_version)
    return StoreError::unsupported_schema(from_version);

  auto tx = KIVO_TRY(Transaction::begin(db, Transaction::Begin::immediate));
  const std::filesystem::path copy = KIVO_TRY(copy_before_upgrade(path));

  auto migrated = migrate(db, std::move(tx), from_version);
  // Every attempt, successful or not, rotates the "backup" copies, so that retries of an upgrade
  // that keeps failing never pile them up; the copy just made is the newest and stays.
  rotate(path, backups::Kind::backup);
  if (migrated) return copy;

  // Rolled back: keep a copy of the database as the failed upgrade left it, and make sure it is
  // still sound at its old version. Each retry makes another such copy of the same unchanged
  // profile, so these are rotated too.
  KIVO_TRY(backups::create_backup(db, path, backups::Kind::failed));
  rotate(path, backups::Kind::failed);
  KIVO_TRY_VOID(backups::verify(db, from_version));
  return migrated.error();
}

}  // namespace kivo_core::servers
