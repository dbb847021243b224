#include "servers/store/write_ahead_log.hpp"

#include "servers/store/database.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace kivo_core::servers {

namespace {

using namespace std::chrono_literals;

// How long the switch waits for other connections of a file that is not yet in the log's mode.
constexpr auto switch_patience = 5s;
constexpr auto switch_pause = 5ms;

StoreResult<std::string> switch_to_log(Connection& db) {
  auto stmt = KIVO_TRY(db.prepare("PRAGMA journal_mode=WAL"));
  KIVO_TRY_VOID(stmt.single_row());
  return stmt.text(0);
}

}  // namespace

StoreResult<void> use_write_ahead_log(Connection& db) {
  // The first switch of a file needs it for itself for a moment. SQLite does not wait for a
  // connection that is reading it (several openers of one new profile at once), so the switch
  // waits here, as the busy timeout would.
  const auto deadline = std::chrono::steady_clock::now() + switch_patience;
  auto switched = switch_to_log(db);
  while (!switched && (switched.error().sqlite_code() & 0xff) == SQLITE_BUSY &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(switch_pause);
    switched = switch_to_log(db);
  }
  const std::string mode = KIVO_TRY(std::move(switched));
  // Without the log, a commit is safe from a power cut only with its full syncs.
  if (mode != "wal") return {};
  KIVO_TRY_VOID(db.execute("PRAGMA synchronous=NORMAL"));
  KIVO_TRY_VOID(db.execute("PRAGMA wal_autocheckpoint=" + std::to_string(checkpoint_pages)));
  return db.execute("PRAGMA journal_size_limit=" + std::to_string(log_size_limit));
}

StoreResult<void> keep_log_private(const std::filesystem::path& database) {
  // By name, never through a descriptor of our own: closing any descriptor of a file drops every
  // lock this process holds on it, and SQLite's connections here hold locks on the index. Another
  // process that then finds the index unlocked starts it afresh under their feet (they fault on
  // their mapping of it). The folder is the owner's alone, so nobody swaps a link in between.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string name = database.native() + suffix;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return StoreError::io(std::error_code(errno, std::system_category()));
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == 0600) continue;
    if (::chmod(name.c_str(), 0600) != 0) return StoreError::io(std::error_code(errno, std::system_category()));
  }
  return {};
}

}  // namespace kivo_core::servers
