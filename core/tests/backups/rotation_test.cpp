/*
 * Checks which old copies rotate_backups() removes from a database's folder and which it must
 * leave alone. The fixture makes one valid small database and clones it under many names, so a
 * copy's rank comes from the number in its name and its standing from its content and file type.
 * Each test then compares the folder's names with an exact expectation. The last test follows a
 * database with a non-UTF-8 name through copying, rotation, listing and deletion.
 */
#include "backups/copies.hpp"
#include "backups/listing.hpp"

#include "backups_fixture.hpp"

#include <chrono>

namespace kivo_core::backups {
namespace {

using namespace testing;

class Rotation : public ::testing::Test {
 protected:
  void SetUp() override {
    make_db(database_, 12);
    // Version 8 differs from the database's 12, so a copy counts only if it is checked against its
    // own version. The name "template" doesn't match the pattern of a copy, so rotation leaves the
    // file alone.
    make_db(template_, 8);
  }

  // A copy that verifies (at its own version 8).
  void verified(const std::string& name) { fs::copy_file(template_, dir_.path() / name); }

  TempDir dir_;
  fs::path database_ = dir_.path() / "profile.db";
  fs::path template_ = dir_.path() / "template";
};

TEST_F(Rotation, KeepsTheThreeNewestVerifiedCopiesAndLeavesEverythingElse) {
  for (const char* n : {"100", "200", "300", "400", "500"}) verified(std::string("profile.db.backup.") + n);
  // Counted: a "+" before the digits, and the largest number below 2^128.
  verified("profile.db.backup.+12");
  verified("profile.db.backup.340282366920938463463374607431768211455");
  // Not counted.
  verified("profile.db.backup.50");
  // Still named like a copy and older than most, so it would be removed if it counted. A copy that
  // fails verification is neither kept as one of the three nor deleted.
  damage(dir_.path() / "profile.db.backup.50");
  write_file(dir_.path() / "profile.db.backup.60", "not a database");
  // One past the largest number accepted. Were it counted, it would be the newest, and 400 would
  // have to go too.
  verified("profile.db.backup.340282366920938463463374607431768211456");  // 2^128
  verified("profile.db.backup.+");
  verified("profile.db.backup.-5");
  verified("profile.db.backup.1x");
  verified("profile.db.backup.");
  verified("profile.db.failed.1");
  // Four copies of another database: one more than the limit, so treating them as a set of their
  // own would show.
  verified("other.db.backup.1");
  verified("other.db.backup.2");
  verified("other.db.backup.3");
  verified("other.db.backup.4");
  // The target verifies, so only being a link keeps this name out of the count.
  fs::create_symlink(template_, dir_.path() / "profile.db.backup.1");
  fs::create_directory(dir_.path() / "profile.db.backup.2");
  const std::set<std::string> before = names_in(dir_.path());

  auto rotated = rotate_backups(database_);
  ASSERT_TRUE(rotated) << rotated.error();

  std::set<std::string> expected = before;
  // Seven copies count: 12, 100, 200, 300, 400, 500 and 2^128 - 1. The three largest stay and the
  // other four go. The "+12" is rotated here although kind_for() does not accept such a name.
  for (const char* gone : {"profile.db.backup.+12", "profile.db.backup.100", "profile.db.backup.200",
                           "profile.db.backup.300"})
    expected.erase(gone);
  EXPECT_EQ(names_in(dir_.path()), expected);

  // Three remain: a second rotation removes nothing.
  ASSERT_TRUE(rotate_backups(database_));
  EXPECT_EQ(names_in(dir_.path()), expected);
}

TEST_F(Rotation, StopsAtTheFirstCopyItCannotRemove) {
  for (const char* n : {"1", "2", "3", "4", "5"}) verified(std::string("profile.db.backup.") + n);
  Unremovable stuck(dir_.path(), dir_.path() / "profile.db.backup.2");
  if (!stuck.ok()) GTEST_SKIP() << "no way to make a file unremovable here";

  auto rotated = rotate_backups(database_);
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error().kind(), StoreError::Kind::io);
  std::set<std::string> left = names_in(dir_.path());
  // Of five copies, 1 and 2 are surplus. Removal goes from the oldest up, so 1 is gone by the time
  // 2 fails.
  EXPECT_EQ(left.count("profile.db.backup.1"), 0u);
  for (const char* n : {"2", "3", "4", "5"}) EXPECT_EQ(left.count(std::string("profile.db.backup.") + n), 1u) << n;
}

TEST_F(Rotation, RefusesAPathWithoutAFileNameAndAnUnreadableFolder) {
  // Joining an empty string adds a trailing separator, which leaves the path without a file name.
  auto no_name = rotate_backups(dir_.path() / "");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error(), StoreError::backup("path"));

  auto missing = rotate_backups(dir_.path() / "gone" / "profile.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), StoreError::Kind::io);
  EXPECT_EQ(missing.error().io_error(), std::errc::no_such_file_or_directory);
}

// The copies of a database whose file name is not UTF-8 are made and rotated under the
// converted name, but never listed nor deletable.
TEST(NonUtf8Database, CopiesAreRotatedButNeitherListedNorDeletable) {
  TempDir dir;
  const fs::path database = dir.path() / "prof\xFFile.db";
  make_db(database, 12);
  Connection source = open_db(database, Connection::Mode::read_only);
  std::vector<std::string> made;
  for (int i = 1; i <= 5; ++i) {
    CopyOptions options;
    // Each round is one second later, which gives each copy its own name and a known age.
    options.now = [i] { return std::chrono::system_clock::time_point(std::chrono::seconds(1765500000 + i)); };
    auto copy = create_backup(source, database, Kind::backup, options);
    ASSERT_TRUE(copy) << copy.error();
    made.push_back(copy->filename().native());
  }
  EXPECT_EQ(made.front(), "prof\xEF\xBF\xBDile.db.backup.1765500001000000000");

  ASSERT_TRUE(rotate_backups(database));
  // Five copies were made in rising order, so the three newest are the last three.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{database.filename().native(), made[2], made[3], made[4]}));

  auto listed = list_backups(database);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
  // This copy exists on disk, so the refusal comes from its name and not from a missing file.
  auto deleted = delete_backups(database, std::vector<std::string>{made[4]}, true);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), StoreError::invalid("Invalid backup selection."));
}

}  // namespace
}  // namespace kivo_core::backups
