#pragma once
// Temporary folders and small SQLite databases for the backup tests.

#include "backups/error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kivo_core::backups::testing {

namespace fs = std::filesystem;

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kivo-backups-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

inline Db open_db(const fs::path& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  EXPECT_EQ(rc, SQLITE_OK) << "opening " << path;
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

inline void exec(sqlite3* db, std::string_view sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "") << " in " << sql;
  sqlite3_free(message);
}

inline std::optional<std::int64_t> query_int(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  std::optional<std::int64_t> value;
  if (sqlite3_prepare_v2(db, std::string(sql).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
    value = sqlite3_column_int64(stmt, 0);
  else
    ADD_FAILURE() << "query failed: " << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return value;
}

// A small database at `version`: a parent and a child table with a foreign key and `rows`
// child rows. With `orphan`, one child points at a parent that does not exist.
inline void make_db(const fs::path& path, std::int64_t version, int rows = 3, bool orphan = false) {
  Db db = open_db(path);
  ASSERT_TRUE(db);
  exec(db.get(),
       "CREATE TABLE parents (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
       "CREATE TABLE children (id INTEGER PRIMARY KEY, parent INTEGER NOT NULL REFERENCES parents(id), "
       "text TEXT NOT NULL);"
       "CREATE INDEX children_parent ON children(parent);"
       "INSERT INTO parents VALUES (1, 'one');");
  exec(db.get(), "BEGIN");
  for (int i = 0; i < rows; ++i)
    exec(db.get(), "INSERT INTO children (parent, text) VALUES (1, 'row " + std::to_string(i) + "')");
  if (orphan) exec(db.get(), "INSERT INTO children (parent, text) VALUES (99, 'orphan')");
  exec(db.get(), "COMMIT");
  exec(db.get(), "PRAGMA user_version=" + std::to_string(version));
}

// Damages a database made by make_db so that its integrity check no longer reads "ok": the
// index's pages stay in the file while the schema forgets them.
inline void damage(const fs::path& path) {
  Db db = open_db(path);
  ASSERT_TRUE(db);
  exec(db.get(), "PRAGMA writable_schema=ON; DELETE FROM sqlite_master WHERE name='children_parent';");
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The names in a folder.
inline std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Makes one file in `dir` impossible to remove for as long as it lives: the immutable flag when
// running as root (who may remove anything else), a read-only folder otherwise. `ok()` is false
// when neither works here.
class Unremovable {
 public:
  Unremovable(fs::path dir, fs::path file) : dir_(std::move(dir)), file_(std::move(file)) {
    if (::geteuid() == 0) {
      immutable_ = set_immutable(true);
      ok_ = immutable_;
    } else {
      fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
      ok_ = true;
    }
  }
  ~Unremovable() {
    if (immutable_) set_immutable(false);
    else if (::geteuid() != 0) fs::permissions(dir_, fs::perms::owner_all);
  }
  Unremovable(const Unremovable&) = delete;
  Unremovable& operator=(const Unremovable&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  fs::path dir_;
  fs::path file_;
  bool immutable_ = false;
  bool ok_ = false;
};

}  // namespace kivo_core::backups::testing
