// Throughput of a verified backup copy (online copy, integrity and foreign-key checks, sync) of
// a 100 MB profile.

#include "backups/copies.hpp"
#include "servers/store/database.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A 100 MB database in a temporary folder, made once per process and removed at exit.
class Profile100MB {
 public:
  // The static is built on the first call and shared by later ones. The benchmark calls this
  // before its timing loop, so filling the database is never part of a measured copy.
  static Profile100MB& get() {
    static Profile100MB profile;
    return profile;
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] std::uint64_t bytes() const { return fs::file_size(path_); }

  Profile100MB(const Profile100MB&) = delete;
  Profile100MB& operator=(const Profile100MB&) = delete;

 private:
  Profile100MB() {
    path_ = dir_.path() / "profile.db";
    sqlite3* db = nullptr;
    if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) std::abort();
    // Servers and messages much like a real profile's: 100 MB of history rows with an index.
    const char* sql =
        "CREATE TABLE servers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
        "INSERT INTO servers VALUES (1, 'bench');"
        "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, server_id INTEGER NOT NULL "
        "REFERENCES servers(id), buffer TEXT NOT NULL, sender TEXT NOT NULL, text TEXT NOT NULL, "
        "created_at INTEGER NOT NULL);"
        "CREATE INDEX messages_buffer ON messages(server_id, buffer, id);"
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 420000) "
        "INSERT INTO messages (server_id, buffer, sender, text, created_at) "
        "SELECT 1, '#channel' || (i % 20), 'nick' || (i % 97), hex(randomblob(100)), 1765500000 + i FROM n;"
        "COMMIT;"
        "PRAGMA user_version=12;";
    // Runs the statements in order and stops at the first that fails. The text column alone makes
    // 84 MB: hex() turns each 100-byte blob into 200 characters, times 420000 rows; the other
    // columns and the index add the rest. Random text keeps the rows from being alike.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
  }

  kivo_testing::TempDir dir_{"kivo-bench-"};
  fs::path path_;
};

void BM_BackupCopy_100MB(benchmark::State& state) {
  Profile100MB& profile = Profile100MB::get();
  std::optional<kivo_core::servers::Connection> source;
  {
    auto opened = kivo_core::servers::Connection::open(profile.path(), kivo_core::servers::Connection::Mode::read_only);
    // The timeout is set only when the open succeeded, as || stops at the first true side. Either
    // failure ends the process, since there would be nothing to measure.
    if (!opened || !opened->set_busy_timeout(kivo_core::backups::busy_timeout_ms)) std::abort();
    source.emplace(std::move(*opened));
  }
  for (auto _ : state) {
    auto copy = kivo_core::backups::create_backup(*source, profile.path(), kivo_core::backups::Kind::backup);
    if (!copy) {
      state.SkipWithError(copy.error().diagnostic().c_str());
      break;
    }
    // A copy is as large as the source, so it is deleted before the next round or the three rounds
    // would leave about 300 MB behind. The deletion is kept out of the timing.
    state.PauseTiming();
    fs::remove(*copy);
    state.ResumeTiming();
  }
  // Decimal megabytes of the source file, so the real size can be checked beside the nominal 100.
  state.counters["MB"] = static_cast<double>(profile.bytes()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * profile.bytes()));
}
// Wall-clock time is reported because waiting for the disk during the sync uses hardly any CPU
// time.
BENCHMARK(BM_BackupCopy_100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
