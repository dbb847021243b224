#pragma once
// The profile's write-ahead log. A commit appends its pages to "profile.db-wal" and syncs
// nothing; the pages move into the database file at checkpoints, which sync. A process that
// dies (a crash, kill -9) loses no committed transaction: the log is in the system's page cache
// and is replayed at the next open. A power cut may take back the last commits before it, but
// never leaves a damaged database: a checkpoint syncs the log before it writes the database, and
// a torn log is cut at its last whole commit.

#include "servers/store/errors.hpp"

#include <cstdint>
#include <filesystem>

namespace kivo_core::servers {

class Connection;

// SQLite checkpoints after a commit that leaves the log longer than this many pages.
inline constexpr int checkpoint_pages = 1000;
// After a checkpoint the log file is cut back to this size when a large transaction grew it.
inline constexpr std::int64_t log_size_limit = 8 * 1024 * 1024;

// Switches the connection's database to the write-ahead log, with syncs at checkpoints only.
// A database that cannot use a log (one in memory) keeps its rollback journal with full syncs.
// Outside any transaction.
[[nodiscard]] StoreResult<void> use_write_ahead_log(Connection& db);

// Gives the log and the shared-memory index beside `database` the profile's owner-only mode
// (0600). SQLite creates them with the database file's mode, which a profile created elsewhere
// may have wider. Files that do not exist, or that are not regular files, are left alone.
[[nodiscard]] StoreResult<void> keep_log_private(const std::filesystem::path& database);

}  // namespace kivo_core::servers
