/*
 * Checks what opening a profile does: which stored versions are accepted, refused or created anew,
 * which file modes result, how several openers get along, how the write-ahead log is kept short
 * and which rows are cleaned up. Most tests work on a file in a temporary directory, prepare it
 * with plain SQL or an earlier store, open it through ServerStore and read the outcome back with
 * queries. Tests that reopen a profile first destroy the store that holds it, so that the second
 * open starts from the file alone. The last part covers error texts, transactions, column reads
 * and bound text. The umask and the file-size limit belong to the whole process, so the tests that
 * change them affect every thread while they run.
 */
#include "servers/history/buffers.hpp"
#include "servers/store/database.hpp"
#include "servers/store/schema.hpp"
#include "servers/store/write_ahead_log.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

namespace kivo_core::servers {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_text;
using testing::StoreTest;
using testing::TempDir;
using testing::test_now;

// Prepares a file at `path` with plain SQLite, outside the store.
void prepare_file(const std::filesystem::path& path, std::string_view sql) {
  // A bare Connection neither creates tables nor looks at the version, so the file holds exactly
  // what the SQL says. It closes on return, before the store opens the file.
  auto db = Connection::open(path, Connection::Mode::create);
  ASSERT_TRUE(db) << db.error();
  exec(*db, sql);
}

// Reads raw bytes, blanks included, so that two results can be compared for equality. A file that
// cannot be opened gives an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A set error means that the open must be refused; created is then not looked at. Without an
// error, the sentence is not looked at.
struct ProfileCase {
  const char* name;
  const char* setup;  // SQL run on the file before opening; nullptr: no file at all
  bool created;       // when the open succeeds
  std::optional<StoreError> error;
  const char* sentence;  // the error's display text
};

// GoogleTest finds this function by the argument's type and prints the name instead of the bytes
// of the struct.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.name; }

class OpenByVersion : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(OpenByVersion, AnswersByTheStoredVersion) {
  const ProfileCase& c = GetParam();
  TempDir dir;
  const auto path = dir.path() / "profile.db";
  if (c.setup != nullptr) {
    if (std::string_view(c.setup).empty()) std::ofstream(path).close();  // a zero-byte file
    else prepare_file(path, c.setup);
  }
  // Taken before the open, and only for refused cases, since an accepted file may be written to.
  const std::string before = c.error ? read_all(path) : "";

  auto opened = ServerStore::open_reporting_creation(path);
  if (c.error) {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), *c.error);
    EXPECT_EQ(opened.error().display(), c.sentence);
    EXPECT_EQ(read_all(path), before) << "a refused profile is left unchanged";
    return;
  }
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->created, c.created);
  EXPECT_EQ(query_int(opened->store.connection(), "PRAGMA user_version"), 12);
}

// Version 0 counts as a new profile only while the file has no tables; with a table it belongs to
// something else and is refused. Versions 1 to 11 ask for an upgrade, with or without tables, and
// 12 is current. Anything above or below zero is unsupported. The case names become part of the
// test names, which allow only letters, digits and underscores, hence "version_minus_1".
INSTANTIATE_TEST_SUITE_P(
    Profiles, OpenByVersion,
    ::testing::Values(
        ProfileCase{"missing", nullptr, true, std::nullopt, ""},
        ProfileCase{"empty_file", "", true, std::nullopt, ""},
        ProfileCase{"version_0_without_tables", "PRAGMA user_version=0", true, std::nullopt, ""},
        ProfileCase{"version_0_with_a_table", "CREATE TABLE mine (x)", false, StoreError::unsupported_schema(0),
                    "Unsupported database schema 0"},
        ProfileCase{"version_7", "CREATE TABLE servers (id); PRAGMA user_version=7", false,
                    StoreError::upgrade_required(7), "Database schema 7 needs an upgrade."},
        ProfileCase{"version_1", "PRAGMA user_version=1", false, StoreError::upgrade_required(1),
                    "Database schema 1 needs an upgrade."},
        ProfileCase{"version_11", "PRAGMA user_version=11", false, StoreError::upgrade_required(11),
                    "Database schema 11 needs an upgrade."},
        ProfileCase{"version_13", "PRAGMA user_version=13", false, StoreError::unsupported_schema(13),
                    "Unsupported database schema 13"},
        ProfileCase{"version_minus_1", "PRAGMA user_version=-1", false, StoreError::unsupported_schema(-1),
                    "Unsupported database schema -1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Open, AProfileMadeByAnOpenIsCurrentAtTheNext) {
  TempDir dir;
  const auto path = dir.path() / "profile.db";
  {
    // The block closes the first store, so the second open can judge only by what is in the file.
    auto first = ServerStore::open_reporting_creation(path);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->created);
  }
  auto second = ServerStore::open_reporting_creation(path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->created);
}

TEST(Open, OpenersOfOneNewProfileAtOnceAllOpenItAndExactlyOneCreatesIt) {
  // Each round, several connections open the same new path together, as two starting processes
  // may: each sees the profile either not yet made or made whole.
  constexpr int rounds = 10;
  // Also the latch's count: with fewer threads than this the latch would never open, and they
  // would all wait forever.
  constexpr std::size_t openers = 4;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const auto path = dir.path() / "profile.db";
    // One slot per thread, so the threads need no lock. The vector must not be resized while they
    // hold references into it.
    std::vector<std::optional<StoreResult<ServerStore::Opened>>> results(openers);
    {
      // Declared before the threads, so it is destroyed after them: the jthreads join at the end
      // of the block, and only then does the latch go. The join also makes the results ready to be
      // read below.
      std::latch start(openers);
      std::vector<std::jthread> threads;
      for (auto& result : results)
        threads.emplace_back([&] {
          // Holds each thread until all have arrived, so that the opens overlap as closely as
          // possible.
          start.arrive_and_wait();
          result.emplace(ServerStore::open_reporting_creation(path));
        });
    }
    int created = 0;
    for (auto& result : results) {
      ASSERT_TRUE(*result) << result->error();
      created += (*result)->created ? 1 : 0;
    }
    EXPECT_EQ(created, 1);
  }
}

TEST(Open, ANewFileIsOwnerOnlyAndAnExistingFileKeepsItsMode) {
  TempDir dir;
  const auto fresh = dir.path() / "fresh.db";
  ASSERT_TRUE(ServerStore::open(fresh));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  const auto existing = dir.path() / "existing.db";
  std::ofstream(existing).close();
  // Set explicitly, because the mode a new file gets depends on the umask of whoever runs the
  // tests.
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  auto opened = ServerStore::open_reporting_creation(existing);
  ASSERT_TRUE(opened) << opened.error();
  // The file was there already but empty: created speaks of the profile inside it, not of the
  // file.
  EXPECT_TRUE(opened->created);
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640);
}

// The mode of a file, or none when it does not exist.
std::optional<unsigned> mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The mask includes the set-id and sticky bits, so a comparison with 0600 also proves that those
  // are off.
  return st.st_mode & 07777;
}

TEST(Open, TheWriteAheadLogAndItsIndexAreOwnerOnlyWhateverTheUmaskAndTheProfilesMode) {
  // With no umask, a file created with too wide a mode shows up as such instead of being narrowed
  // by the environment.
  const mode_t saved = ::umask(0);
  TempDir dir;
  const auto fresh = dir.path() / "fresh.db";
  const auto existing = dir.path() / "existing.db";
  std::ofstream(existing).close();
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  for (const auto& path : {fresh, existing}) {
    SCOPED_TRACE(path.filename().string());
    auto store = ServerStore::open(path);
    ASSERT_TRUE(store) << store.error();
    // A write makes sure that the log holds something. The modes are read while the store is open,
    // because SQLite deletes both files when the last connection closes.
    ASSERT_TRUE(store->add({"net", "irc.example.net", 6697, "me", true, false}));
    EXPECT_EQ(query_text(store->connection(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_int(store->connection(), "PRAGMA synchronous"), 1) << "NORMAL: syncs at checkpoints";
    // SQLite by itself gives the log and its index the mode of the database file, so for the 0644
    // profile this value has to be brought about by the open.
    EXPECT_EQ(mode_of(path.native() + "-wal"), 0600u);
    EXPECT_EQ(mode_of(path.native() + "-shm"), 0600u);
  }
  EXPECT_EQ(mode_of(existing), 0644u) << "the profile file itself keeps its mode";
  ::umask(saved);
}

// Whether another process could take a write lock on `bytes` bytes at `offset` of `path`: a
// lock held by this process shows up only from another one.
bool locked_for_others(const std::string& path, off_t offset) {
  // The child makes only system calls and leaves through _exit, so it neither runs the test
  // program's exit handlers nor writes out buffers copied from the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock probe {};
    // A write lock conflicts with read locks as well as write locks, so the probe finds either
    // kind. F_GETLK takes no lock: it sets the type to F_UNLCK if the lock could be had, and
    // otherwise describes the one in the way.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = 1;
    const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit status 0 means held. A child that could not open the file or was killed counts as not
  // locked.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every connection holds a read lock on one byte of the log's index, which tells another process
// that opens the profile that the index is in use. A second opener in the same process must not
// drop the first one's lock (closing any descriptor of a file drops all of a process's locks on
// it): a process that then finds the index unused starts it afresh, and the first connection
// faults on its mapping of it.
TEST(Open, ASecondOpenerLeavesTheFirstConnectionsLocksOnTheLogsIndex) {
  TempDir dir;
  const auto path = dir.path() / "profile.db";
  auto first = ServerStore::open(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->add({"net", "irc.example.net", 6697, "me", true, false}));
  constexpr off_t in_use_byte = 128;  // where SQLite's connections mark the index as in use
  // Checked before the second opener comes, so that a failure at the end can be put down to that
  // opener.
  ASSERT_TRUE(locked_for_others(path.native() + "-shm", in_use_byte));
  {
    // The end of this block matters as much as the open: destroying the second store closes its
    // descriptors, which is when a lock could be lost.
    auto second = ServerStore::open(path);
    ASSERT_TRUE(second) << second.error();
  }
  EXPECT_TRUE(locked_for_others(path.native() + "-shm", in_use_byte));
}

TEST(Open, TheWriteAheadLogIsCheckpointedAndCutBackAfterALargeTransaction) {
  TempDir dir;
  const auto path = dir.path() / "profile.db";
  auto store = ServerStore::open(path);
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(store->add({"net", "irc.example.net", 6697, "me", true, false}));
  auto& db = store->connection();
  const auto log_size = [&] { return std::filesystem::file_size(path.native() + "-wal"); };

  // One transaction far larger than the limit, then the ordinary traffic of single appends.
  exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO messages "
           "(server_id, buffer, sender, text, created_at) SELECT 1, '#big', 'bob', printf('%.1000c', 'x'), i FROM n");
  // 20000 rows of 1000 characters make about 20 MB of text. Unless the log has really grown past
  // the limit, the check after the appends would prove nothing.
  EXPECT_GT(log_size(), static_cast<std::uintmax_t>(log_size_limit));
  std::uintmax_t largest = 0;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(store->append_received(1, "#a", "bob", "line " + std::to_string(i), std::nullopt, std::nullopt));
    // The size after the first append is left out, as the log may still have its full length then.
    // From the second one on it must stay within the limit.
    if (i > 0) largest = std::max(largest, log_size());
  }
  EXPECT_LE(largest, static_cast<std::uintmax_t>(log_size_limit));
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM messages"), 23000);
}

// The checkpoint a commit makes due runs on a connection of its own: the commit only wakes it.
// Once it has run, the log is wholly in the database and the next commit starts the log over
// (the file does not grow); a commit too large to wait for it checkpoints by itself.
TEST(LogCheckpointer, CheckpointsAfterTheCommitThatMadeItDueAndTheLogStartsOver) {
  TempDir dir;
  const auto path = dir.path() / "profile.db";
  auto db = Connection::open(path, Connection::Mode::create);
  ASSERT_TRUE(db) << db.error();
  // The test uses a bare connection, so the journal mode has to be set by hand before the
  // checkpointer starts watching.
  ASSERT_TRUE(use_write_ahead_log(*db));
  exec(*db, "CREATE TABLE t (v TEXT)");
  auto checkpointer = LogCheckpointer::watch(*db, path);
  ASSERT_NE(checkpointer, nullptr);
  const auto log_size = [&] { return std::filesystem::file_size(path.native() + "-wal"); };
  // A row of 3900 characters nearly fills a page of 4096 bytes, so at that page size n rows add
  // about n pages to the log. This ties the row counts below to the checkpoint limits, which are
  // given in pages.
  const auto fill = [&](int pages) {
    exec(*db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(pages) +
                  ") INSERT INTO t SELECT printf('%.3900c', 'x') FROM n");
  };
  // Polls for up to 2000 times 5 ms, about ten seconds, because the checkpoint runs apart from the
  // commit. It returns the count itself, so a surplus checkpoint fails the comparison too.
  const auto wait_for_checkpoints = [&](int count) {
    for (int i = 0; i < 2000 && checkpointer->completed() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return checkpointer->completed();
  };

  EXPECT_FALSE(checkpointer->pending());
  // Half as much again as makes a checkpoint due.
  fill(checkpoint_pages + checkpoint_pages / 2);
  EXPECT_EQ(wait_for_checkpoints(1), 1);
  EXPECT_FALSE(checkpointer->pending()) << "nothing asked for since";
  const auto before = log_size();
  exec(*db, "INSERT INTO t VALUES ('one more')");
  EXPECT_EQ(log_size(), before) << "the commit after the checkpoint wrote at the log's start";

  // Too large to wait: checkpointed by the commit, so the next commit starts over at once.
  fill(checkpoint_pages_at_once + 100);
  const auto large = log_size();
  exec(*db, "INSERT INTO t VALUES ('and another')");
  // No waiting here: the commit has done the checkpoint itself by the time it returns, so the next
  // one can reuse the log from its start.
  EXPECT_LE(log_size(), large);
  checkpointer.reset();  // goes before the connection, which still works without it
  exec(*db, "INSERT INTO t VALUES ('last')");
  // The two fills add checkpoint_pages * 3 / 2 and checkpoint_pages_at_once + 100 rows, and the
  // three single inserts make the 103.
  EXPECT_EQ(query_int(*db, "SELECT count(*) FROM t"), checkpoint_pages + checkpoint_pages / 2 + checkpoint_pages_at_once + 103);
}

TEST(Open, FileFailuresAreIoAndSQLiteFailuresAreDatabase) {
  TempDir dir;
  // Opening creates the file but not the folder it should be in, so the system's own error code
  // comes through.
  auto missing_folder = ServerStore::open(dir.path() / "nowhere" / "profile.db");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().kind(), StoreError::Kind::io);
  EXPECT_EQ(missing_folder.error().io_error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing_folder.error().display(), "Could not safely back up or restore the local database.");

  const auto garbage = dir.path() / "garbage.db";
  // The file opens without trouble, and only SQLite finds that the content is no database. So the
  // kind is database and not io.
  std::ofstream(garbage) << std::string(4096, 'x');
  auto not_a_database = ServerStore::open(garbage);
  ASSERT_FALSE(not_a_database);
  EXPECT_EQ(not_a_database.error().kind(), StoreError::Kind::database);
  EXPECT_EQ(not_a_database.error().display(), "Could not access the local database");

  // A path SQLite cannot take creates nothing under a shortened name.
  const std::string with_nul = (dir.path() / "a").string() + std::string(1, '\0') + "b";
  // As a C string this path ends at the NUL and would name "a", which is why the test looks for
  // that file afterwards.
  auto nul = ServerStore::open(std::filesystem::path(with_nul));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), StoreError::Kind::database);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
}

TEST(Schema, AFreshProfileHoldsTheWholeCurrentSchema) {
  TempDir dir;
  auto store = ServerStore::open(dir.path() / "profile.db");
  ASSERT_TRUE(store) << store.error();
  Connection& db = store->connection();

  std::vector<std::string> objects;
  // Indexes that SQLite makes by itself for keys have no SQL text, so the condition drops them.
  // sqlite_sequence does appear; SQLite adds it once a table uses AUTOINCREMENT.
  auto stmt = db.prepare("SELECT type || ' ' || name FROM sqlite_master WHERE sql IS NOT NULL ORDER BY type, name");
  ASSERT_TRUE(stmt);
  while (*stmt->step()) objects.push_back(*stmt->text(0));
  // The comparison is exact: whoever adds, renames or drops a table or index has to change this
  // list too.
  EXPECT_EQ(objects, (std::vector<std::string>{
                         "index messages_buffer", "index messages_buffer_time", "index messages_created_at",
                         "index messages_msgid", "index servers_network", "table drafts", "table history_settings",
                         "table ignores", "table messages", "table removed_servers", "table servers",
                         "table settings", "table sqlite_sequence"}));

  EXPECT_EQ(query_text(db, "SELECT group_concat(name, ',') FROM pragma_table_info('servers')"),
            "id,name,host,port,nickname,tls,autoconnect,client_cert_path,client_key_path,casemapping,removed,"
            "details,parent_id,netid");
  EXPECT_EQ(query_text(db, "SELECT group_concat(name, ',') FROM pragma_table_info('messages')"),
            "id,server_id,buffer,sender,text,created_at,msgid");
  // A new profile keeps history for 90 days, but the retention is unconfirmed, so opening it
  // prunes nothing.
  EXPECT_EQ(query_text(db, "SELECT id || ',' || enabled || ',' || retention_days || ',' || cleanup_confirmed "
                           "FROM history_settings"),
            "1,1,90,0");
  // SQLite does not store this setting in the file, and it is off unless switched on, so each
  // connection has to set it.
  EXPECT_EQ(query_int(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM settings"), 0);
}

TEST(Schema, BatchesAreListedInVersionOrderEndingWithTheVersionMark) {
  const auto batches = schema::batches();
  ASSERT_FALSE(batches.empty());
  std::int64_t last = 0;
  for (const auto& batch : batches) {
    // Equal versions are allowed, as one version may have several batches.
    EXPECT_GE(batch.from_version, last) << batch.label;
    last = batch.from_version;
  }
  EXPECT_EQ(batches.back().label, "V");
  EXPECT_NE(batches.back().sql.find("PRAGMA user_version=12"), std::string_view::npos);
}

// --- Clean-ups at open ----------------------------------------------------------------------

class Reopen : public StoreTest {
 protected:
  void reopen() {
    // The old store has to be closed first, so that the clean-ups run on a file nobody else holds.
    // References obtained from store() or db() before this call are dead after it.
    store_.reset();
    auto opened = ServerStore::open(path());
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(*opened));
  }

  // A server with one message 31 days old and one 29 days old by the system clock; answers now.
  std::int64_t messages_around_thirty_days() {
    add_server(1);
    // The open takes no clock from the caller, so the messages are dated by the real time. A full
    // day of margin on either side of the thirty keeps the running time of the test from
    // mattering.
    const std::int64_t now = *system_seconds();
    insert_message(1, "#a", "bob", now - 31 * 86400);
    insert_message(1, "#a", "bob", now - 29 * 86400);
    return now;
  }
};

TEST_F(Reopen, CommandDraftsAreRemovedAtOpen) {
  add_server(1);
  insert_draft(1, "#bom", "\xEF\xBB\xBF  /join #x");
  insert_draft(1, "#tab", "\t\xE3\x80\x80/me waves");  // tab and ideographic space
  insert_draft(1, "#later", " hello /x");
  insert_draft(1, "#suffix", "x/");
  insert_draft(1, "#plain", "hello");
  reopen();
  // Only drafts whose first character after the blanks is a slash are gone; a slash further on, as
  // in " hello /x" or "x/", does not count.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(buffer, ',') FROM (SELECT buffer FROM drafts ORDER BY buffer)"),
            "#later,#plain,#suffix");
}

TEST_F(Reopen, AConfirmedRetentionPrunesAtOpenEvenWithHistoryOff) {
  messages_around_thirty_days();
  exec(db(), "UPDATE history_settings SET retention_days=30, cleanup_confirmed=0");
  reopen();
  EXPECT_EQ(message_count(), 2) << "an unconfirmed retention prunes nothing";

  exec(db(), "UPDATE history_settings SET retention_days=30, cleanup_confirmed=1, enabled=0");
  // Switching history off stops neither this clean-up nor its effect on old messages: the
  // 31-day-old one goes, the 29-day-old one stays.
  reopen();
  EXPECT_EQ(message_count(), 1);
}

TEST_F(Reopen, AFailedCleanUpFailsTheOpenAfterTheDraftsWent) {
  add_server(1);
  insert_draft(1, "#x", "/quit");
  // Without its settings row the retention clean-up fails, while the draft clean-up does not need
  // that row.
  exec(db(), "DELETE FROM history_settings");
  store_.reset();
  auto opened = ServerStore::open(path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StoreError::Kind::database);

  // A bare read-only connection looks at the file without running the clean-ups again. The drafts
  // are gone for good although the open as a whole failed.
  auto raw = Connection::open(path(), Connection::Mode::read_only);
  ASSERT_TRUE(raw);
  EXPECT_EQ(query_int(*raw, "SELECT count(*) FROM drafts"), 0);
}

// While it lives, no file of this process may grow past `bytes`: a write beyond fails, as on a
// full disk (the signal such a write raises is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Must come before the limit, since the signal's default action ends the process.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. A process without privileges may raise that again up to the
    // hard limit, which the destructor relies on.
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Undone in reverse order, so the signal stays ignored for as long as the limit is in force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  // A copy would restore the limit and the handler a second time, possibly in the middle of
  // another object's life.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
  bool ok_ = false;
};

TEST_F(Reopen, APruneThatCannotWriteStillOpensTheProfileAndRunsAgainBeforeTheNextMessage) {
  const std::int64_t now = messages_around_thirty_days();
  exec(db(), "UPDATE history_settings SET retention_days=30, cleanup_confirmed=1");
  store_.reset();

  std::optional<StoreResult<ServerStore>> opened;
  {
    // With a limit of 0 no regular file can be written at all, test output sent to a file
    // included, so the object lives only for the one open.
    FileSizeLimit full(0);
    ASSERT_TRUE(full.ok());
    opened.emplace(ServerStore::open(path()));
  }
  ASSERT_TRUE(*opened) << opened->error();
  store_.emplace(std::move(**opened));
  EXPECT_EQ(message_count(), 2) << "the expired message could not go yet";

  auto stored = store().append_received(1, "#a", "bob", "back", std::nullopt, std::nullopt);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM messages WHERE created_at < " + std::to_string(now - 30 * 86400)), 0);
  // Two before, one expired message pruned, "back" stored: two again. A count alone could not show
  // this, hence the query by date above.
  EXPECT_EQ(message_count(), 2);
}

TEST_F(StoreTest, DeleteOlderThanKeepsAMessageExactlyAtTheLimit) {
  add_server(1);
  // One second past the thirty days goes, exactly thirty days stays. The third message lies in
  // another buffer and goes as well, which makes two deleted.
  insert_message(1, "#a", "bob", test_now - 30 * 86400 - 1);
  insert_message(1, "#a", "bob", test_now - 30 * 86400);
  insert_message(1, "#b", "bob", test_now - 40 * 86400);
  auto deleted = delete_older_than(db(), 30, testing::fixed_clock(test_now));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(query_int(db(), "SELECT created_at FROM messages"), test_now - 30 * 86400);

  // A clock that gives no time must lead to an error, as there is no limit to delete by.
  auto before_epoch = delete_older_than(db(), 30, [] { return std::optional<std::int64_t>{}; });
  ASSERT_FALSE(before_epoch);
  EXPECT_EQ(before_epoch.error(), StoreError::invalid("System clock is invalid."));
}

TEST(IsCommandDraft, LooksAtTheFirstCharacterAfterBlanks) {
  EXPECT_TRUE(is_command_draft("/join #x"));
  EXPECT_TRUE(is_command_draft("\xEF\xBB\xBF  /join #x"));
  EXPECT_TRUE(is_command_draft("\xC2\xA0\xE2\x80\xA8/x"));  // no-break space, line separator
  EXPECT_FALSE(is_command_draft(" hello /x"));
  EXPECT_FALSE(is_command_draft("x/"));
  // The byte order mark above is skipped although it is not white space either, so it must be a
  // case of its own.
  EXPECT_FALSE(is_command_draft("\xE2\x80\x8B/x"));  // zero-width space is not white space
  EXPECT_FALSE(is_command_draft("\xFF/x"));
  EXPECT_FALSE(is_command_draft("   "));
  EXPECT_FALSE(is_command_draft(""));
}

// --- Errors and the layer over SQLite --------------------------------------------------------

TEST(StoreError, DisplayAndDiagnosticForms) {
  struct Case {
    StoreError error;
    const char* display;
    const char* diagnostic;
  };
  const Case cases[] = {
      {StoreError::database(5, "database is locked"), "Could not access the local database",
       "Database(5: database is locked)"},
      {StoreError::invalid("Server not found."), "Server not found.", "Invalid(Server not found.)"},
      {StoreError::unsupported_schema(13), "Unsupported database schema 13", "UnsupportedSchema(13)"},
      {StoreError::upgrade_required(7), "Database schema 7 needs an upgrade.", "UpgradeRequired(7)"},
      {StoreError::backup("clock"), "Could not safely back up or restore the local database.", "Backup(clock)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
  const auto io = StoreError::io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.display(), "Could not safely back up or restore the local database.");
  // The expected text is built from the library's own message, as its wording differs between
  // platforms.
  EXPECT_EQ(io.diagnostic(), "Io(" + std::make_error_code(std::errc::permission_denied).message() + ")");
}

TEST_F(StoreTest, ATransactionRollsBackUnlessCommitted) {
  add_server(1);
  {
    auto tx = Transaction::begin(db(), Transaction::Begin::immediate);
    ASSERT_TRUE(tx);
    // The row is written inside the transaction, and nothing but the end of the block undoes it:
    // tx is destroyed there without a commit.
    insert_draft(1, "#gone", "text");
  }
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM drafts"), 0);
  {
    auto tx = Transaction::begin(db(), Transaction::Begin::deferred);
    ASSERT_TRUE(tx);
    insert_draft(1, "#kept", "text");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(query_int(db(), "SELECT count(*) FROM drafts"), 1);
}

TEST_F(StoreTest, ReadingAColumnOfAnotherTypeIsADatabaseError) {
  // SQLite itself would convert between these types, for example read 'text' as 0. The layer
  // answers with an error instead, and NULL can be read only through the optional form.
  auto stmt = db().prepare("SELECT 'text', 7, NULL");
  ASSERT_TRUE(stmt && stmt->single_row());
  EXPECT_FALSE(stmt->integer(0));
  EXPECT_FALSE(stmt->text(1));
  EXPECT_FALSE(stmt->integer(2));
  EXPECT_EQ(*stmt->optional_integer(2), std::nullopt);
  EXPECT_EQ(stmt->text(1).error().kind(), StoreError::Kind::database);

  auto none = db().prepare("SELECT 1 WHERE 0");
  ASSERT_TRUE(none);
  // single_row needs a row to succeed, so an empty result is not mistaken for one with values.
  EXPECT_FALSE(none->single_row());
}

TEST_F(StoreTest, TextIsBoundAsValueNeverAsSql) {
  add_server(1);
  const std::string hostile = "x'); DROP TABLE messages; --";
  // The same text goes in as buffer, sender, message and message id, so each of these has to be
  // bound. The table still being there to read from is part of the proof.
  auto r = store().append_received(1, hostile, hostile, hostile, std::nullopt, hostile);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(query_text(db(), "SELECT text FROM messages"), hostile);
  // An empty text is an empty text, not NULL.
  auto empty_sender = store().append_received(1, "#a", "", "hi", std::nullopt, std::nullopt);
  ASSERT_TRUE(empty_sender) << empty_sender.error();
  EXPECT_EQ(query_text(db(), "SELECT sender FROM messages WHERE buffer='#a'"), "");
}

}  // namespace
}  // namespace kivo_core::servers
