#include "backups/copies.hpp"
#include "backups/files.hpp"

#include "servers/store/database.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>

namespace kivo_core::backups {

namespace {

using namespace std::chrono_literals;

constexpr int pages_per_step = 64;
constexpr auto step_pause = 10ms;

std::error_code last_os_error() { return {errno, std::system_category()}; }

// Whole nanoseconds since the Unix epoch; none for a clock that reads earlier.
std::optional<unsigned __int128> stamp_of(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return std::nullopt;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<unsigned __int128>(seconds.count()) * 1'000'000'000u +
         static_cast<unsigned __int128>(nanos.count());
}

// Creates the empty copy file, never reusing an existing one.
StoreResult<void> create_new_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return StoreError::io(last_os_error());
  if (::close(fd) != 0) {
    const std::error_code error = last_os_error();
    ::unlink(path.c_str());
    return StoreError::io(error);
  }
  return {};
}

// SQLite's online backup from the source's main database into the copy's, 64 pages a step with
// a pause of 10 ms between steps. While the source is busy or locked the copy waits and steps
// again, but for no longer than the busy limit in all.
StoreResult<void> copy_pages(Connection& source, Connection& copy, std::chrono::milliseconds busy_limit) {
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
  if (backup == nullptr) return copy.last_error();
  std::chrono::steady_clock::duration busy_for{};
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    const int rc = sqlite3_backup_step(backup, pages_per_step);
    if (rc == SQLITE_DONE) break;
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      busy_for += std::chrono::steady_clock::now() - started;
      if (busy_for >= busy_limit) {
        sqlite3_backup_finish(backup);
        return StoreError::backup("source busy");
      }
      const auto pause_started = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(step_pause);
      busy_for += std::chrono::steady_clock::now() - pause_started;
      continue;
    }
    if (rc != SQLITE_OK) {
      sqlite3_backup_finish(backup);
      return StoreError::database(rc, sqlite3_errstr(rc));
    }
    std::this_thread::sleep_for(step_pause);
  }
  if (sqlite3_backup_finish(backup) != SQLITE_OK) return copy.last_error();
  return {};
}

// Forces the finished copy's content to stable storage.
StoreResult<void> sync_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return StoreError::io(last_os_error());
  if (::fsync(fd) != 0) {
    const std::error_code error = last_os_error();
    ::close(fd);
    return StoreError::io(error);
  }
  if (::close(fd) != 0) return StoreError::io(last_os_error());
  return {};
}

// Fills, verifies and syncs the created copy file.
StoreResult<void> fill(Connection& source, const std::filesystem::path& copy_path, std::int64_t version,
                       const CopyOptions& options) {
  {
    auto copy = KIVO_TRY(Connection::open(copy_path, Connection::Mode::create));
    KIVO_TRY_VOID(copy.set_busy_timeout(busy_timeout_ms));
    KIVO_TRY_VOID(copy_pages(source, copy, options.busy_limit));
    // The pages carry the source's journal mode: a copy of a profile in write-ahead-log mode
    // would want a log and an index beside it. The copy stays one file of its own.
    KIVO_TRY_VOID(copy.execute("PRAGMA journal_mode=DELETE"));
    KIVO_TRY_VOID(verify(copy, version));
  }  // closes the copy's connection
  return sync_file(copy_path);
}

}  // namespace

StoreResult<std::filesystem::path> create_backup(Connection& source, const std::filesystem::path& database, Kind kind,
                                                 const CopyOptions& options) {
  const std::int64_t version = KIVO_TRY(schema_version(source));
  const auto stamp = stamp_of(options.now());
  if (!stamp) return StoreError::backup("clock");
  const auto name = files::file_name_text(database);
  if (!name) return StoreError::backup("path");

  std::string copy_name = *name;
  copy_name.push_back('.');
  copy_name.append(kind_name(kind));
  copy_name.push_back('.');
  copy_name.append(files::decimal(*stamp));
  std::filesystem::path copy_path = database;
  copy_path.replace_filename(copy_name);

  KIVO_TRY_VOID(create_new_file(copy_path));
  auto filled = fill(source, copy_path, version, options);
  if (!filled) {
    ::unlink(copy_path.c_str());
    return filled.error();
  }
  return copy_path;
}

}  // namespace kivo_core::backups
