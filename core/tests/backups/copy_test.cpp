/*
 * Checks how a SQLite database is copied into a new file beside it and how such a copy is judged,
 * using real databases in temporary folders. The first tests call verify() directly with an
 * expected version. The next ones pass an open source connection, its path, a kind and options to
 * create_backup(), then look at the returned path, the copy's content and the names left in the
 * folder. The last group runs the copy on the test thread while a second thread holds a lock on
 * the source, the two meeting through atomic flags.
 */
#include "backups/copies.hpp"

#include "backups_fixture.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kivo_core::backups {
namespace {

using namespace std::chrono_literals;
using namespace testing;

using Time = std::chrono::system_clock::time_point;

// Freezes the clock the copy's name is made from, so a test can predict the name or force a clash.
// The other options keep their defaults.
CopyOptions at(Time when) {
  CopyOptions options;
  options.now = [when] { return when; };
  return options;
}

// 2025-12-12T00:40:00.123456789Z
const Time stamp_time = Time(std::chrono::duration_cast<std::chrono::system_clock::duration>(
    std::chrono::seconds(1765500000) + std::chrono::nanoseconds(123456789)));

// The order of checks shows in which error comes back: integrity and schema version first, foreign
// keys after them.
TEST(Verify, AnswersByIntegrityVersionAndForeignKeys) {
  TempDir dir;
  make_db(dir.path() / "healthy.db", 12);
  make_db(dir.path() / "orphan.db", 12, 3, /*orphan=*/true);
  write_file(dir.path() / "garbage.db", std::string(8192, 'x'));

  struct Case {
    const char* file;
    std::int64_t expected;
    // Empty when verification must succeed.
    std::optional<StoreError> error;
  };
  const Case cases[] = {
      {"healthy.db", 12, std::nullopt},
      {"healthy.db", 11, StoreError::backup("integrity or schema mismatch")},
      {"orphan.db", 12, StoreError::backup("foreign key mismatch")},
      // The schema version is checked before the foreign keys.
      {"orphan.db", 11, StoreError::backup("integrity or schema mismatch")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " against " + std::to_string(c.expected));
    Connection db = open_db(dir.path() / c.file);
    // The foreign-key check covers every table although enforcement is off here.
    ASSERT_EQ(query_int(db, "PRAGMA foreign_keys"), 0);
    auto result = verify(db, c.expected);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }

  // SQLite reads the file's header only when a statement needs it, so opening 8192 bytes of "x"
  // succeeds and the failure first shows inside verify(). It comes back as a database error, not
  // as one of the backup mismatches above.
  Connection garbage = open_db(dir.path() / "garbage.db");
  auto result = verify(garbage, 12);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), StoreError::Kind::database);
}

TEST(Verify, ADamagedFileFailsTheIntegrityCheck) {
  TempDir dir;
  const fs::path path = dir.path() / "damaged.db";
  // With 2000 rows the index covers several pages, which belong to nothing once damage() has
  // deleted its schema row.
  make_db(path, 12, 2000);
  damage(path);
  // Opened after damage() has closed its own connection, so the changed schema is read from the
  // file.
  Connection db = open_db(path);
  auto result = verify(db, 12);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), StoreError::backup("integrity or schema mismatch"));
}

TEST(CreateBackup, MakesAVerifiedPrivateCopyNamedByKindAndNanoseconds) {
  TempDir dir;
  const fs::path database = dir.path() / "profile.db";
  make_db(database, 7, 50);
  Connection source = open_db(database, Connection::Mode::read_only);

  // Both kinds use the same frozen time: the kind is part of the name, so the second copy doesn't
  // collide with the first.
  for (Kind kind : {Kind::backup, Kind::failed}) {
    auto copy = create_backup(source, database, kind, at(stamp_time));
    ASSERT_TRUE(copy) << copy.error();
    // The tail is the whole time in nanoseconds: 1765500000 s times 10^9, plus 123456789.
    EXPECT_EQ(*copy, dir.path() / ("profile.db." + std::string(kind_name(kind)) + ".1765500000123456789"));

    struct stat st {};
    ASSERT_EQ(::stat(copy->c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
    // clear too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    Connection copied = open_db(*copy, Connection::Mode::read_only);
    EXPECT_EQ(query_int(copied, "PRAGMA user_version"), 7);
    EXPECT_EQ(query_int(copied, "SELECT count(*) FROM children"), 50);
    // Two tables and one index; an INTEGER PRIMARY KEY adds no index of its own.
    EXPECT_EQ(query_int(copied, "SELECT count(*) FROM sqlite_master"), 3);
  }
  // The full listing also proves that no journal or other side file stays behind.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"profile.db", "profile.db.backup.1765500000123456789",
                                                         "profile.db.failed.1765500000123456789"}));
}

TEST(CreateBackup, NeverReusesAnExistingFile) {
  TempDir dir;
  const fs::path database = dir.path() / "profile.db";
  make_db(database, 12);
  const fs::path taken = dir.path() / "profile.db.backup.1765500000123456789";
  // Occupies the exact name the frozen clock leads to. The text is 14 bytes long, which the size
  // check at the end relies on.
  write_file(taken, "someone else's");

  Connection source = open_db(database);
  auto copy = create_backup(source, database, Kind::backup, at(stamp_time));
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().kind(), StoreError::Kind::io);
  EXPECT_EQ(copy.error().io_error(), std::errc::file_exists);
  EXPECT_EQ(fs::file_size(taken), 14u);  // left as it was, not removed
}

TEST(CreateBackup, RefusesAClockBeforeTheEpochAndAPathWithoutAFileName) {
  TempDir dir;
  const fs::path database = dir.path() / "profile.db";
  make_db(database, 12);
  Connection source = open_db(database);

  // One second before the epoch would give a negative number, which has no place in the name.
  auto early = create_backup(source, database, Kind::backup, at(Time(-1s)));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), StoreError::backup("clock"));

  // std::filesystem gives an empty file name for the first path but "." and ".." for the other
  // two, so testing for an empty name alone would let those through.
  for (const fs::path& no_name : {dir.path() / "", dir.path() / ".", dir.path() / ".."}) {
    auto copy = create_backup(source, no_name, Kind::backup, at(stamp_time));
    ASSERT_FALSE(copy) << no_name;
    EXPECT_EQ(copy.error(), StoreError::backup("path"));
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"profile.db"});
}

TEST(CreateBackup, ACopyThatDoesNotVerifyIsRemoved) {
  TempDir dir;
  const fs::path database = dir.path() / "profile.db";
  make_db(database, 9, 3, /*orphan=*/true);
  Connection source = open_db(database);

  // The source's own version, 9, is no obstacle: the error is about the foreign key, which is
  // checked only after the version has matched.
  auto copy = create_backup(source, database, Kind::backup);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error(), StoreError::backup("foreign key mismatch"));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"profile.db"});
}

TEST(CreateBackup, ConvertsAFileNameThatIsNotUtf8) {
  TempDir dir;
  // The escape ends after FF because "i" is not a hexadecimal digit; a letter from a to f there
  // would be read as part of it.
  const fs::path database = dir.path() / "prof\xFFile.db";
  make_db(database, 12);
  Connection source = open_db(database);

  auto copy = create_backup(source, database, Kind::failed, at(stamp_time));
  ASSERT_TRUE(copy) << copy.error();
  // The single invalid byte FF becomes U+FFFD, three bytes in UTF-8, and the rest of the name is
  // kept.
  EXPECT_EQ(copy->filename().native(), "prof\xEF\xBF\xBDile.db.failed.1765500000123456789");
}

// The profile's newest rows may still be only in its write-ahead log: the copy holds them, is one
// self-contained file with its own rollback journal, and opens as a profile again.
TEST(CreateBackup, CopiesWhatIsStillInTheWriteAheadLogIntoOneFileThatOpensAsAProfile) {
  TempDir dir;
  const fs::path database = dir.path() / "profile.db";
  auto store = servers::ServerStore::open(database);
  ASSERT_TRUE(store) << store.error();
  exec(store->connection(), "PRAGMA wal_autocheckpoint=0");  // nothing reaches the file itself
  ASSERT_TRUE(store->add({"net", "irc.example.net", 6697, "me", true, false}));
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(store->append_received(1, "#a", "bob", "line " + std::to_string(i), std::nullopt, std::nullopt));
  // Guards the test itself: with an empty log the copies below would prove nothing about it.
  ASSERT_GT(fs::file_size(dir.path() / "profile.db-wal"), 0u);

  // As the upgrade does: through a second, read-only connection, and through the store's own.
  Connection reader = open_db(database, Connection::Mode::read_only);
  // The clock is not frozen here, since the second pass would then ask for the name the first copy
  // already has.
  for (Connection* source : {&reader, &store->connection()}) {
    auto copy = create_backup(*source, database, Kind::backup);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_FALSE(fs::exists(copy->native() + "-wal"));
    EXPECT_FALSE(fs::exists(copy->native() + "-shm"));

    // Only the one file is moved to a fresh folder, so anything still left in a side file would be
    // missing there.
    TempDir restored;
    fs::copy_file(*copy, restored.path() / "profile.db");
    {
      Connection copied = open_db(restored.path() / "profile.db", Connection::Mode::read_only);
      // SQLite keeps WAL mode in the database file itself, so a copy that had inherited it would
      // answer "wal".
      EXPECT_EQ(kivo_testing::query_text(copied, "PRAGMA journal_mode"), "delete");
    }
    auto reopened = servers::ServerStore::open(restored.path() / "profile.db");
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(query_int(reopened->connection(), "SELECT count(*) FROM messages"), 200);
    EXPECT_EQ(kivo_testing::query_text(reopened->connection(), "SELECT name FROM servers"), "net");
  }
}

// Another connection takes the write lock of the source file once the copy has begun (so the
// copy finds its source busy from then on) and holds it until released.
class BusySource : public ::testing::Test {
 protected:
  void SetUp() override {
    make_db(database_, 12, 0);
    Connection db = open_db(database_);
    // About 9 MB of random blobs (3000 rows of 3000 bytes), so that the copy is still running when
    // the holder thread notices its file and takes the lock.
    exec(db, "CREATE TABLE filler (blob BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                   "WHERE i < 3000) INSERT INTO filler SELECT randomblob(3000) FROM n;");
    source_.emplace(open_db(database_, Connection::Mode::read_only));
  }

  // Also runs after a failed ASSERT. Destroying a thread that is still joinable would end the
  // whole test program.
  void TearDown() override { release(); }

  // Starts the holder: it waits for the copy file to appear, then takes the lock.
  void lock_when_copy_starts() {
    // Must be started before the copy: the folder holds just the database until then, and the
    // second name is the signal to lock. A separate connection is needed because SQLite's locks
    // act between connections.
    holder_ = std::thread([this] {
      Connection db = open_db(database_);
      while (names_in(dir_.path()).size() < 2) std::this_thread::sleep_for(1ms);
      // In rollback-journal mode an exclusive transaction keeps readers out as well, so even the
      // read-only source is blocked.
      exec(db, "BEGIN EXCLUSIVE");
      // Set only once the lock is really held, so a waiting thread can rely on it.
      locked_ = true;
      while (!released_) std::this_thread::sleep_for(1ms);
      exec(db, "COMMIT");
    });
  }

  void release() {
    // The flag has to come before the join, or the holder would never leave its loop. A second
    // call finds the thread no longer joinable and does nothing.
    released_ = true;
    if (holder_.joinable()) holder_.join();
  }

  // Declared before database_, whose initializer uses it.
  TempDir dir_;
  fs::path database_ = dir_.path() / "profile.db";
  std::optional<Connection> source_;
  std::thread holder_;
  std::atomic<bool> locked_{false};
  std::atomic<bool> released_{false};
};

TEST_F(BusySource, GivesUpAfterTheBusyLimitAndRemovesThePartialCopy) {
  // As the copy of an upgrade would: a source that waits up to 5 s for each lock, so the time
  // spent inside SQLite's busy handler counts towards the limit too.
  CopyOptions options;
  options.busy_limit = 1s;
  lock_when_copy_starts();
  const auto started = std::chrono::steady_clock::now();
  auto copy = create_backup(*source_, database_, Kind::backup, options);
  // Taken before release(), so the time to join the holder is not counted.
  const auto took = std::chrono::steady_clock::now() - started;
  // Shows that the lock was in place, so the failure below has the cause the test means to
  // provoke.
  EXPECT_TRUE(locked_);
  release();

  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error(), StoreError::backup("source busy"));
  EXPECT_EQ(copy.error().display(), "Could not safely back up or restore the local database.");
  EXPECT_GE(took, 1s);
  // Well above the 1 s limit, because one wait inside SQLite may last the full 5 s before the
  // limit can be looked at.
  EXPECT_LT(took, 8s);
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"profile.db"});
}

TEST_F(BusySource, ShortBusyStepsAddUpToTheLimit) {
  // With waits of about 20 ms, no single one reaches the 300 ms limit; it takes roughly 15 of them
  // together.
  ASSERT_TRUE(source_->set_busy_timeout(20));
  CopyOptions options;
  options.busy_limit = 300ms;
  lock_when_copy_starts();
  const auto started = std::chrono::steady_clock::now();
  auto copy = create_backup(*source_, database_, Kind::failed, options);
  const auto took = std::chrono::steady_clock::now() - started;
  release();

  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error(), StoreError::backup("source busy"));
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"profile.db"});
}

TEST_F(BusySource, CarriesOnWhenTheLockIsReleasedWithinTheLimit) {
  ASSERT_TRUE(source_->set_busy_timeout(20));
  lock_when_copy_starts();
  std::thread releaser([this] {
    while (!locked_) std::this_thread::sleep_for(1ms);
    // Keeps the source locked for a while after the lock is known to be held, yet far below the 20
    // s limit.
    std::this_thread::sleep_for(300ms);
    release();
  });
  CopyOptions options;
  options.busy_limit = 20s;
  auto copy = create_backup(*source_, database_, Kind::backup, options);
  // Joined before any ASSERT can return from the test, as a joinable thread must not be destroyed.
  // It also means that release() here and the one in TearDown never overlap.
  releaser.join();

  ASSERT_TRUE(copy) << copy.error();
  Connection copied = open_db(*copy, Connection::Mode::read_only);
  // Every filler row is there, so the interruption lost nothing.
  EXPECT_EQ(query_int(copied, "SELECT count(*) FROM filler"), 3000);
}

}  // namespace
}  // namespace kivo_core::backups
