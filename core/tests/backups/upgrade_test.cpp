#include "backups/copies.hpp"
#include "backups/listing.hpp"
#include "servers/store/database.hpp"
#include "servers/store/upgrade.hpp"

#include "backups_fixture.hpp"
#include "testing/old_schema.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <vector>

namespace kivo_core::servers {
namespace {

using namespace backups::testing;
using backups::Kind;

const char* const display_backup_failure = "Could not safely back up or restore the local database.";

// --- Profiles as older releases left them -----------------------------------------------------

struct OldProfile {
  std::int64_t version;
  // Versions 2 and 3 as they were before version 4: message keys that could be given again
  // and no foreign key on the messages table. Otherwise the tables come from the schema batches.
  bool legacy_messages = false;
  bool orphan_message = false;  // a message of a server that does not exist
};

void make_profile(const fs::path& path, const OldProfile& p) {
  Connection db = open_db(path);
  kivo_testing::create_old_schema(db, p.version, p.legacy_messages);

  exec(db, "INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) VALUES "
           "(1, 'Home', 'irc.example.org', 6697, 'me', 1, 0), (3, 'Work', 'irc.example.net', 6667, 'me2', 0, 1)");
  if (p.version >= 2) {
    exec(db, "INSERT INTO messages (id, server_id, buffer, sender, text, created_at) VALUES "
             "(2, 1, '#kivo', 'alice', 'hello', 1765500000), (5, 1, '#kivo', 'bob', 'hi', 1765500001), "
             "(9, 3, '*', '*', 'welcome', 1765500002)");
    exec(db, "INSERT INTO drafts VALUES (1, '#kivo', 'half a thought')");
    if (p.orphan_message)
      exec(db, "INSERT INTO messages (id, server_id, buffer, sender, text, created_at) VALUES "
               "(7, 99, '#gone', 'carol', 'lost', 1765500003)");
  }
  if (p.version >= 7) exec(db, "INSERT INTO removed_servers VALUES (2, 1)");
  if (p.version >= 8) exec(db, "INSERT INTO ignores (server_id, nick) VALUES (1, 'troll')");
  if (p.version >= 9) exec(db, "INSERT INTO settings VALUES ('general', '{}')");
}

// --- Reading a profile back -------------------------------------------------------------------

using SchemaRow = std::tuple<std::string, std::string, std::string, std::string>;

// sqlite_master in a fixed order; `canonical` drops quotes and white space from the SQL texts.
std::vector<SchemaRow> schema_of(const fs::path& path, bool canonical) {
  Connection db = open_db(path, Connection::Mode::read_only);
  auto stmt = db.prepare("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
  std::vector<SchemaRow> rows;
  while (*stmt->step()) {
    std::string sql = *stmt->text(3);
    if (canonical)
      sql.erase(std::remove_if(sql.begin(), sql.end(),
                               [](char c) { return c == '"' || std::isspace(static_cast<unsigned char>(c)); }),
                sql.end());
    rows.emplace_back(*stmt->text(0), *stmt->text(1), *stmt->text(2), sql);
  }
  return rows;
}

std::vector<std::int64_t> ints(const fs::path& path, std::string_view sql) {
  Connection db = open_db(path, Connection::Mode::read_only);
  auto stmt = db.prepare(sql);
  std::vector<std::int64_t> values;
  while (*stmt->step()) values.push_back(*stmt->integer(0));
  return values;
}

std::int64_t version_of(const fs::path& path) {
  Connection db = open_db(path, Connection::Mode::read_only);
  return *query_int(db, "PRAGMA user_version");
}

// The copies beside the profile, by kind.
std::vector<std::string> copies(const fs::path& database, Kind kind) {
  std::vector<std::string> names;
  for (const backups::BackupFile& file : *backups::list_backups(database))
    if (file.kind == kind) names.push_back(file.name);
  return names;
}

class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fresh = ServerStore::open_reporting_creation(fresh_);
    ASSERT_TRUE(fresh) << fresh.error();
    ASSERT_TRUE(fresh->created);
  }

  TempDir dir_;
  TempDir fresh_dir_;
  fs::path database_ = dir_.path() / "profile.db";
  fs::path fresh_ = fresh_dir_.path() / "profile.db";
};

TEST(UpgradePlan, RunsTheBatchesEachVersionLacksInOrder) {
  const char* const expected[] = {
      "",  // version 0 is never upgraded
      "S2 S3 S5 S6 S7 S8 S9 S10 S11 S12 V",
      "S3 R4 S5 S6 S7 S8 S9 S10 S11 S12 V",
      "R4 S5 S6 S7 S8 S9 S10 S11 S12 V",
      "S5 S6 S7 S8 S9 S10 S11 S12 V",
      "S6 S7 S8 S9 S10 S11 S12 V",
      "S7 S8 S9 S10 S11 S12 V",
      "S8 S9 S10 S11 S12 V",
      "S9 S10 S11 S12 V",
      "S10 S11 S12 V",
      "S11 S12 V",
      "S12 V",
  };
  for (std::int64_t v = 1; v <= 11; ++v) {
    std::string labels;
    for (const schema::Batch& batch : schema::upgrade_batches(v)) {
      if (!labels.empty()) labels.push_back(' ');
      labels.append(batch.label);
    }
    EXPECT_EQ(labels, expected[v]) << "version " << v;
  }
}

TEST_F(Upgrade, EveryOldVersionEndsWithTheSchemaOfANewProfileAndKeepsItsRows) {
  std::vector<OldProfile> profiles;
  for (std::int64_t v = 1; v <= 11; ++v) profiles.push_back({v});
  profiles.push_back({2, /*legacy_messages=*/true});
  profiles.push_back({3, /*legacy_messages=*/true});

  for (const OldProfile& p : profiles) {
    SCOPED_TRACE("version " + std::to_string(p.version) + (p.legacy_messages ? " with legacy messages" : ""));
    TempDir dir;
    const fs::path database = dir.path() / "profile.db";
    make_profile(database, p);
    const auto old_messages = ints(database, p.version >= 2 ? "SELECT id FROM messages ORDER BY id" : "SELECT 1 WHERE 0");

    auto copy = ServerStore::upgrade(database);
    ASSERT_TRUE(copy) << copy.error();

    EXPECT_EQ(version_of(database), 12);
    // The rebuild of versions 2 and 3 leaves SQLite's quotes around the renamed table's name and
    // its own spacing in two index texts; every other profile matches a new one to the letter.
    const bool rebuilt = p.version == 2 || p.version == 3;
    EXPECT_EQ(schema_of(database, rebuilt), schema_of(fresh_, rebuilt));
    {
      Connection db = open_db(database, Connection::Mode::read_only);
      EXPECT_EQ(query_int(db, "SELECT count(*) FROM servers WHERE casemapping='rfc1459' AND removed=0 AND "
                              "details='{}' AND parent_id IS NULL"),
                2);
      EXPECT_EQ(query_int(db, "SELECT count(*) FROM history_settings WHERE id=1 AND enabled=1 AND "
                              "retention_days=90 AND cleanup_confirmed=0"),
                1);
      EXPECT_EQ(query_int(db, "SELECT count(*) FROM drafts"), p.version >= 2 ? 1 : 0);
      EXPECT_EQ(query_int(db, "SELECT count(*) FROM settings"), p.version >= 9 ? 1 : 0);
      EXPECT_EQ(query_int(db, "SELECT count(*) FROM removed_servers"), p.version >= 7 ? 1 : 0);
    }
    EXPECT_EQ(ints(database, "SELECT id FROM messages ORDER BY id"), old_messages);

    // The verified copy of the old profile lies beside it.
    EXPECT_EQ(copy->parent_path(), dir.path());
    EXPECT_EQ(copies(database, Kind::backup), std::vector<std::string>{copy->filename().string()});
    EXPECT_TRUE(copies(database, Kind::failed).empty());
    {
      Connection saved = open_db(*copy, Connection::Mode::read_only);
      EXPECT_TRUE(backups::verify(saved, p.version));
    }
    EXPECT_EQ(ints(*copy, p.version >= 2 ? "SELECT id FROM messages ORDER BY id" : "SELECT 1 WHERE 0"), old_messages);

    // The profile opens, and a new message gets an id above every old one.
    auto store = ServerStore::open(database);
    ASSERT_TRUE(store) << store.error();
    auto id = store->append_message(1, "#kivo", "me", "after the upgrade");
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(id->has_value());
    EXPECT_GT(**id, old_messages.empty() ? 0 : old_messages.back());
  }
}

// An old profile whose latest rows are only in its write-ahead log, held by another connection
// that never checkpoints: the copy made before the upgrade and the upgraded profile hold them.
TEST_F(Upgrade, ThePreUpgradeCopyHoldsWhatIsStillInTheWriteAheadLog) {
  make_profile(database_, {11});
  Connection writer = open_db(database_);
  EXPECT_EQ(kivo_testing::query_text(writer, "PRAGMA journal_mode=WAL"), "wal");
  exec(writer, "PRAGMA wal_autocheckpoint=0");
  exec(writer, "INSERT INTO messages (id, server_id, buffer, sender, text, created_at) VALUES "
               "(20, 1, '#kivo', 'carol', 'only in the log', 1765500010)");
  ASSERT_GT(fs::file_size(database_.native() + "-wal"), 0u);

  auto copy = ServerStore::upgrade(database_);
  ASSERT_TRUE(copy) << copy.error();
  for (const fs::path& path : {*copy, database_})
    EXPECT_EQ(ints(path, "SELECT id FROM messages ORDER BY id"), (std::vector<std::int64_t>{2, 5, 9, 20})) << path;
  Connection saved = open_db(*copy, Connection::Mode::read_only);
  EXPECT_TRUE(backups::verify(saved, 11));
}

TEST_F(Upgrade, AMigrationThatBreaksAForeignKeyLeavesTheProfileAsItWasWithBothCopies) {
  // The legacy messages table has no foreign key, so the orphan passes the check of the copy
  // made before the upgrade and fails the check after the rebuild.
  make_profile(database_, {3, /*legacy_messages=*/true, /*orphan_message=*/true});
  const auto schema_before = schema_of(database_, false);

  auto result = ServerStore::upgrade(database_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), StoreError::backup("foreign key mismatch"));
  EXPECT_EQ(result.error().display(), display_backup_failure);

  EXPECT_EQ(version_of(database_), 3);
  EXPECT_EQ(schema_of(database_, false), schema_before);
  EXPECT_EQ(ints(database_, "SELECT id FROM messages ORDER BY id"), (std::vector<std::int64_t>{2, 5, 7, 9}));
  const auto backup = copies(database_, Kind::backup);
  const auto failed = copies(database_, Kind::failed);
  ASSERT_EQ(backup.size(), 1u);
  ASSERT_EQ(failed.size(), 1u);
  for (const std::string& name : {backup[0], failed[0]}) {
    EXPECT_EQ(version_of(dir_.path() / name), 3) << name;
    EXPECT_EQ(schema_of(dir_.path() / name, false), schema_before) << name;
  }
  // Still an old profile: opening asks for the upgrade again.
  auto store = ServerStore::open(database_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), StoreError::upgrade_required(3));
}

TEST_F(Upgrade, AFailingBatchRollsBackAndKeepsAFailedCopy) {
  // A version-11 profile that somehow has a column of version 12 already: S12 cannot add it.
  make_profile(database_, {11});
  {
    Connection db = open_db(database_);
    exec(db, "ALTER TABLE servers ADD COLUMN netid TEXT");
  }
  const auto schema_before = schema_of(database_, false);

  auto result = ServerStore::upgrade(database_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), StoreError::Kind::database);
  EXPECT_EQ(version_of(database_), 11);
  EXPECT_EQ(schema_of(database_, false), schema_before);
  EXPECT_EQ(copies(database_, Kind::backup).size(), 1u);
  EXPECT_EQ(copies(database_, Kind::failed).size(), 1u);
}

TEST_F(Upgrade, RetriesOfAFailingUpgradeKeepAtMostThreeCopiesOfEachKindTheNewestAmongThem) {
  make_profile(database_, {3, /*legacy_messages=*/true, /*orphan_message=*/true});
  for (std::size_t attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::set<std::string> before = names_in(dir_.path());
    ASSERT_FALSE(ServerStore::upgrade(database_));
    const std::set<std::string> after = names_in(dir_.path());
    for (const Kind kind : {Kind::backup, Kind::failed}) {
      const auto kept = copies(database_, kind);
      EXPECT_EQ(kept.size(), std::min<std::size_t>(attempt, 3));
      // This attempt's copy is among them.
      EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [&](const std::string& name) { return !before.contains(name); }),
                1);
    }
    EXPECT_EQ(after.size(), 1 + 2 * std::min<std::size_t>(attempt, 3));
  }
  EXPECT_EQ(version_of(database_), 3);
}

TEST_F(Upgrade, AnOrphanTheCopyCannotVerifyStopsTheUpgradeBeforeAnyChange) {
  // With the foreign key declared the orphan already fails the check of the copy made before
  // the upgrade: nothing is changed and no copy is left.
  make_profile(database_, {9, false, /*orphan_message=*/true});
  const auto schema_before = schema_of(database_, false);

  auto result = ServerStore::upgrade(database_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), StoreError::backup("foreign key mismatch"));
  EXPECT_EQ(result.error().display(), display_backup_failure);
  EXPECT_EQ(version_of(database_), 9);
  EXPECT_EQ(schema_of(database_, false), schema_before);
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"profile.db"});
}

TEST_F(Upgrade, RefusesOtherVersionsAndMissingFilesWithoutACopy) {
  // Current, foreign and empty profiles.
  struct Case {
    std::int64_t version;
    bool with_table;
  };
  for (const Case& c : {Case{12, true}, Case{13, true}, Case{-1, true}, Case{0, true}, Case{0, false}}) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    TempDir dir;
    const fs::path database = dir.path() / "profile.db";
    {
      Connection db = open_db(database);
      if (c.with_table) exec(db, "CREATE TABLE t (x INTEGER)");
      exec(db, "PRAGMA user_version=" + std::to_string(c.version));
    }
    const auto before = fs::file_size(database);
    auto result = ServerStore::upgrade(database);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), StoreError::unsupported_schema(c.version));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"profile.db"});
    EXPECT_EQ(fs::file_size(database), before);
  }

  auto current = ServerStore::upgrade(fresh_);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().display(), "Unsupported database schema 12");

  auto missing = ServerStore::upgrade(database_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), StoreError::Kind::database);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(Upgrade, RotatesOlderCopiesAndOnlyReportsARotationThatFails) {
  make_profile(database_, {10});
  for (const char* stamp : {"1000", "2000", "3000", "4000", "5000"})
    fs::copy_file(database_, dir_.path() / (std::string("profile.db.backup.") + stamp));
  fs::copy_file(database_, dir_.path() / "profile.db.failed.500");

  auto copy = ServerStore::upgrade(database_);
  ASSERT_TRUE(copy) << copy.error();
  // Listed by name bytes: the new copy's 19-digit stamp sorts before "4000".
  EXPECT_EQ(copies(database_, Kind::backup),
            (std::vector<std::string>{copy->filename().string(), "profile.db.backup.4000", "profile.db.backup.5000"}));
  EXPECT_EQ(copies(database_, Kind::failed), std::vector<std::string>{"profile.db.failed.500"});

  // A second profile whose oldest copy cannot be removed still upgrades, with one line on
  // standard error.
  TempDir dir;
  const fs::path database = dir.path() / "profile.db";
  make_profile(database, {10});
  for (const char* stamp : {"1000", "2000", "3000"})
    fs::copy_file(database, dir.path() / (std::string("profile.db.backup.") + stamp));
  Unremovable stuck(dir.path(), dir.path() / "profile.db.backup.1000");
  if (!stuck.ok()) GTEST_SKIP() << "no way to make a file unremovable here";

  ::testing::internal::CaptureStderr();
  auto upgraded = ServerStore::upgrade(database);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(upgraded) << upgraded.error();
  EXPECT_EQ(err, "Could not remove an older profile backup.\n");
  EXPECT_EQ(version_of(database), 12);
  EXPECT_EQ(copies(database, Kind::backup).size(), 4u);
}

}  // namespace
}  // namespace kivo_core::servers
