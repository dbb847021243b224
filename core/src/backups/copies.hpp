#pragma once
// Verified backup copies of the profile database, made beside it, and their rotation.
//
// A copy is named "{database file name}.{kind}.{nanoseconds since the Unix epoch}", created with
// mode 0600 only when no such file exists, filled with SQLite's online backup, verified and
// synced before it counts. A copy that fails on the way is removed again.

#include "backups/kind.hpp"
#include "servers/store/errors.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace kivo_core::servers {
class Connection;
}

namespace kivo_core::backups {

using servers::Connection;
using servers::StoreError;
using servers::StoreResult;

// How many verified "backup" copies the rotation keeps.
inline constexpr std::size_t kept_backups = 3;

// How long a statement on a copy or rotation connection waits for another connection's lock.
inline constexpr int busy_timeout_ms = 5000;

// The database's schema version ("PRAGMA user_version").
[[nodiscard]] StoreResult<std::int64_t> schema_version(Connection& db);

// Checks a database: its integrity check reads "ok", its schema version is `expected_version`
// and no foreign key points nowhere (over every table, whatever the connection's foreign-key
// setting). A mismatch is a backup error; a statement that cannot run is a database error.
[[nodiscard]] StoreResult<void> verify(Connection& db, std::int64_t expected_version);

struct CopyOptions {
  // How long the copy may wait, in all, while its source stays busy or locked (another
  // connection writing, another process holding the file). Past it the copy fails as a backup
  // error "source busy" and is removed.
  std::chrono::milliseconds busy_limit{30'000};
  // The time that names the copy.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Copies the main database of `source` into a new file beside `database` and answers the copy's
// path. The copy is verified against the source's schema version and synced to storage.
[[nodiscard]] StoreResult<std::filesystem::path> create_backup(Connection& source, const std::filesystem::path& database,
                                                               Kind kind, const CopyOptions& options = {});

// Removes the oldest verified copies of one kind of `database` until `kept_backups` remain.
// Copies that do not verify, copies of the other kind and anything else in the folder are left
// alone. The first removal that fails ends the rotation with an io error. The upgrade rotates
// the "backup" copies after every attempt and the "failed" copies after a failed one.
[[nodiscard]] StoreResult<void> rotate_backups(const std::filesystem::path& database, Kind kind = Kind::backup);

}  // namespace kivo_core::backups
