#pragma once
// The profile's write-ahead log. A commit appends its pages to "profile.db-wal" and syncs
// nothing; the pages move into the database file at checkpoints, which sync. A process that
// dies (a crash, kill -9) loses no committed transaction: the log is in the system's page cache
// and is replayed at the next open. A power cut may take back the last commits before it, but
// never leaves a damaged database: a checkpoint syncs the log before it writes the database, and
// a torn log is cut at its last whole commit.

#include "servers/store/errors.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace kivo_core::servers {

class Connection;

// A checkpoint is due after a commit that leaves the log longer than this many pages.
inline constexpr int checkpoint_pages = 1000;
// Past this many, the committing connection checkpoints by itself: the log stays bounded when
// the background checkpoints cannot keep up.
inline constexpr int checkpoint_pages_at_once = 2 * checkpoint_pages;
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

// Runs the store's checkpoints on a thread and a connection of its own, so that the sync a
// checkpoint makes never runs while the store is held: a commit that leaves the log past
// `checkpoint_pages` only wakes the thread. While it lives, its connection's own automatic
// checkpoints are off. Past `checkpoint_pages_at_once` the commit checkpoints by itself, after
// the thread's checkpoint under way if there is one (two at once would leave the later one
// undone, and the log growing). It must go before the connection it watches; it never touches
// that connection when it goes.
//
// The log starts over only at a commit that finds it wholly checkpointed. A writer that can wait
// (a bulk deletion) leaves the database alone while `pending()`: otherwise it keeps adding to
// the log faster than a checkpoint empties it, and its commits end up checkpointing themselves.
class LogCheckpointer {
 public:
  // Watches `db`, a connection of the database at `path` in the write-ahead log's mode; null
  // when it is not in that mode (a database in memory, or one that kept its rollback journal).
  [[nodiscard]] static std::unique_ptr<LogCheckpointer> watch(Connection& db, const std::filesystem::path& path);

  explicit LogCheckpointer(std::filesystem::path path);
  ~LogCheckpointer();
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;

  // Asks for a checkpoint soon; several asks before it runs make one.
  void request();
  // Checkpoints `db` now, on the calling thread, once the thread's checkpoint under way is done.
  void checkpoint_now(sqlite3* db);
  // Whether a checkpoint is asked for or under way.
  [[nodiscard]] bool pending() const;
  // Checkpoints made so far (for the tests).
  [[nodiscard]] int completed() const;

 private:
  void run();
  void checkpoint();

  const std::filesystem::path path_;
  sqlite3* own_ = nullptr;  // opened on the thread, at the first checkpoint
  std::mutex checkpointing_;  // held through each checkpoint, this thread's or a commit's
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool running_ = false;
  bool stopping_ = false;
  int completed_ = 0;
  std::thread thread_;
};

}  // namespace kivo_core::servers
