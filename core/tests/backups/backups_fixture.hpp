#pragma once
// Temporary folders and small SQLite databases for the backup tests.

#include "servers/store/database.hpp"
#include "testing/sql.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kivo_core::backups::testing {

namespace fs = std::filesystem;

using kivo_testing::TempDir;
using servers::Connection;

// A connection that waits up to 5 s for locks, as every connection of the store does.
inline Connection open_db(const fs::path& path, Connection::Mode mode = Connection::Mode::create) {
  auto db = Connection::open(path, mode);
  if (!db) {
    ADD_FAILURE() << "opening " << path << ": " << db.error();
    std::abort();
  }
  EXPECT_TRUE(db->set_busy_timeout(5000));
  return std::move(*db);
}

using kivo_testing::exec;
using kivo_testing::query_int;

// A small database at `version`: a parent and a child table with a foreign key and `rows`
// child rows. With `orphan`, one child points at a parent that does not exist.
inline void make_db(const fs::path& path, std::int64_t version, int rows = 3, bool orphan = false) {
  Connection db = open_db(path);
  exec(db,
       "CREATE TABLE parents (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
       "CREATE TABLE children (id INTEGER PRIMARY KEY, parent INTEGER NOT NULL REFERENCES parents(id), "
       "text TEXT NOT NULL);"
       "CREATE INDEX children_parent ON children(parent);"
       "INSERT INTO parents VALUES (1, 'one');");
  exec(db, "BEGIN");
  for (int i = 0; i < rows; ++i)
    exec(db, "INSERT INTO children (parent, text) VALUES (1, 'row " + std::to_string(i) + "')");
  if (orphan) exec(db, "INSERT INTO children (parent, text) VALUES (99, 'orphan')");
  exec(db, "COMMIT");
  exec(db, "PRAGMA user_version=" + std::to_string(version));
}

// Damages a database made by make_db so that its integrity check no longer reads "ok": the
// index's pages stay in the file while the schema forgets them.
inline void damage(const fs::path& path) {
  Connection db = open_db(path);
  exec(db, "PRAGMA writable_schema=ON; DELETE FROM sqlite_master WHERE name='children_parent';");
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
