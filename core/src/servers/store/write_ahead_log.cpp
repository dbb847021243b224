#include "servers/store/write_ahead_log.hpp"

#include "servers/store/database.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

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

namespace {

int after_commit(void* checkpointer, sqlite3* db, const char* /*schema*/, int pages) {
  if (pages >= checkpoint_pages_at_once)
    static_cast<LogCheckpointer*>(checkpointer)->checkpoint_now(db);
  else if (pages >= checkpoint_pages)
    static_cast<LogCheckpointer*>(checkpointer)->request();
  return SQLITE_OK;
}

// Passive: takes what no reader still needs, waits for nobody.
void checkpoint_passively(sqlite3* db) {
  (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

}  // namespace

std::unique_ptr<LogCheckpointer> LogCheckpointer::watch(Connection& db, const std::filesystem::path& path) {
  auto stmt = db.prepare("PRAGMA journal_mode");
  if (!stmt.has_value() || !stmt->single_row().has_value()) return nullptr;
  const auto mode = stmt->text(0);
  if (!mode.has_value() || *mode != "wal") return nullptr;
  auto checkpointer = std::make_unique<LogCheckpointer>(path);
  sqlite3_wal_hook(db.handle(), after_commit, checkpointer.get());
  return checkpointer;
}

LogCheckpointer::LogCheckpointer(std::filesystem::path path) : path_(std::move(path)) {
  thread_ = std::thread([this] { run(); });
}

LogCheckpointer::~LogCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (own_ != nullptr) sqlite3_close_v2(own_);
}

void LogCheckpointer::request() {
  {
    std::lock_guard lock(mutex_);
    if (wanted_) return;
    wanted_ = true;
  }
  wake_.notify_one();
}

void LogCheckpointer::checkpoint_now(sqlite3* db) {
  std::lock_guard lock(checkpointing_);
  checkpoint_passively(db);
}

bool LogCheckpointer::pending() const {
  std::lock_guard lock(mutex_);
  return wanted_ || running_;
}

int LogCheckpointer::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void LogCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_) return;
    wanted_ = false;
    running_ = true;
    lock.unlock();
    checkpoint();
    lock.lock();
    running_ = false;
    ++completed_;
  }
}

void LogCheckpointer::checkpoint() {
  if (own_ == nullptr) {
    // Of this thread alone; the log's mode is the file's, so this connection uses it too.
    // It finds the file in the log's mode once it has read from it.
    if (sqlite3_open_v2(path_.c_str(), &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_exec(own_, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(own_);
      own_ = nullptr;
      return;  // the committing connection's own limit still bounds the log
    }
  }
  // The database file's sync happens here, outside the store's lock.
  std::lock_guard checkpointing(checkpointing_);
  checkpoint_passively(own_);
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
