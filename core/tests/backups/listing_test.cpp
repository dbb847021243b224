/*
 * Checks which files count as copies of a database, how they are listed and how a chosen set of
 * them is deleted. A table of names pins down kind_for() without touching the disk. The fixture
 * then fills a temporary folder with good names, near misses, links and folders, and compares what
 * list_backups() and delete_backups() answer, and what is left in the folder, with exact
 * expectations. The JSON forms are compared as whole strings, so field order and spacing are fixed
 * as well.
 */
#include "backups/listing.hpp"

#include "backups_fixture.hpp"

namespace kivo_core::backups {
namespace {

using namespace testing;

TEST(KindFor, AcceptsOnlyTheDatabaseNameKindAndADigitTail) {
  struct Case {
    const char* database;
    const char* name;
    // Empty when the name is not that of a copy of this database.
    std::optional<Kind> kind;
  };
  // A name must be the database's file name, a dot, "backup" or "failed", a dot and at least one
  // ASCII digit, with nothing after. The digits are not read as a number: leading zeros and 42
  // digits in a row both pass. A database name that is not UTF-8 matches nothing, neither in its
  // raw nor in its converted form.
  const Case cases[] = {
      {"/p/profile.db", "profile.db.backup.1765500000123456789", Kind::backup},
      {"/p/profile.db", "profile.db.failed.0", Kind::failed},
      {"/p/profile.db", "profile.db.backup.0012", Kind::backup},
      {"/p/profile.db", "profile.db.backup.999999999999999999999999999999999999999999", Kind::backup},  // no bound
      {"profile.db", "profile.db.backup.1", Kind::backup},
      {"/p/profile.db", "profile.db.backup.", std::nullopt},
      {"/p/profile.db", "profile.db.backup.+12", std::nullopt},
      {"/p/profile.db", "profile.db.backup.-1", std::nullopt},
      {"/p/profile.db", "profile.db.backup.12a", std::nullopt},
      {"/p/profile.db", "profile.db.backup.1 ", std::nullopt},
      {"/p/profile.db", "profile.db.backup.\xEF\xBC\x91", std::nullopt},  // a full-width digit one
      {"/p/profile.db", "profile.db.backup.1/../x", std::nullopt},
      {"/p/profile.db", "profile.db.Backup.1", std::nullopt},
      {"/p/profile.db", "profile.db.other.1", std::nullopt},
      {"/p/profile.db", "xprofile.db.backup.1", std::nullopt},
      {"/p/profile.db", "other.db.backup.1", std::nullopt},
      {"/p/profile.db", "profile.db", std::nullopt},
      {"/p/", "profile.db.backup.1", std::nullopt},
      {"/p/prof\xFF.db", "prof\xEF\xBF\xBD.db.backup.1", std::nullopt},
      {"/p/prof\xFF.db", "prof\xFF.db.backup.1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_for(c.database, c.name), c.kind) << c.database << " " << c.name;
}

class Listing : public ::testing::Test {
 protected:
  // The size is chosen by the caller, so a test can tell from the reported bytes which file was
  // measured.
  void file(const std::string& name, std::size_t bytes) { write_file(dir_.path() / name, std::string(bytes, 'x')); }

  TempDir dir_;
  fs::path database_ = dir_.path() / "profile.db";
};

TEST_F(Listing, ListsRegularCopyFilesSortedByNameBytes) {
  // The database file doesn't exist yet; the folder alone is enough for an empty list.
  auto empty = list_backups(database_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(to_json(*empty), "[]");

  file("profile.db", 4096);
  // Here and in the next lines the size repeats the number in the name, so a size reported for the
  // wrong file would show.
  file("profile.db.failed.5", 5);
  file("profile.db.backup.9", 9);
  file("profile.db.backup.10", 10);
  file("profile.db.backup.0012", 12);
  file("profile.db.backup.", 1);
  file("profile.db.backup.+12", 1);
  file("profile.db.backup.12a", 1);
  file("profile.db.backup.1\xFF", 1);
  file("other.db.backup.1", 1);
  // This link and the folder after it have valid names and are left out for their type alone. The
  // link leads to a regular copy, so a check that followed links would list it.
  fs::create_symlink(dir_.path() / "profile.db.backup.9", dir_.path() / "profile.db.backup.7");
  fs::create_directory(dir_.path() / "profile.db.backup.8");

  auto listed = list_backups(database_);
  ASSERT_TRUE(listed) << listed.error();
  // Order is by bytes, not by number: "0012" comes before "10" and "10" before "9", because "0" <
  // "1" < "9". "backup" sorts before "failed".
  const std::vector<BackupFile> expected = {
      {"profile.db.backup.0012", Kind::backup, 12},
      {"profile.db.backup.10", Kind::backup, 10},
      {"profile.db.backup.9", Kind::backup, 9},
      {"profile.db.failed.5", Kind::failed, 5},
  };
  EXPECT_EQ(*listed, expected);
  EXPECT_EQ(to_json(*listed),
            R"([{"name":"profile.db.backup.0012","kind":"backup","bytes":12},)"
            R"({"name":"profile.db.backup.10","kind":"backup","bytes":10},)"
            R"({"name":"profile.db.backup.9","kind":"backup","bytes":9},)"
            R"({"name":"profile.db.failed.5","kind":"failed","bytes":5}])");
}

// Unlike a folder without copies, which gives an empty list, a folder that can't be read is
// reported as a failure.
TEST_F(Listing, AMissingFolderIsAnIoError) {
  auto listed = list_backups(dir_.path() / "gone" / "profile.db");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), StoreError::Kind::io);
}

TEST_F(Listing, DeletingRefusesWithoutConfirmationOrWithABadSelection) {
  file("profile.db.backup.1", 1);
  std::vector<std::string> hundred_and_one;
  // The names run from 1000 to 1100, and each file exists and is valid, so only their number can
  // be the reason for refusal.
  for (int i = 0; i < 101; ++i) {
    hundred_and_one.push_back("profile.db.backup." + std::to_string(1000 + i));
    file(hundred_and_one.back(), 1);
  }
  struct Case {
    // Names the case in failure messages.
    const char* what;
    std::vector<std::string> names;
    bool confirmed;
    const char* error;
  };
  // Confirmation is checked before anything else, even for an empty or invalid selection. Where a
  // bad name follows a good one, the good file must survive, so the whole selection has to be
  // checked before the first removal.
  const Case cases[] = {
      {"unconfirmed, empty", {}, false, "Confirm before deleting backups."},
      {"unconfirmed", {"profile.db.backup.1"}, false, "Confirm before deleting backups."},
      {"unconfirmed beats invalid", {"nonsense"}, false, "Confirm before deleting backups."},
      {"101 names", hundred_and_one, true, "Invalid backup selection."},
      {"one bad name last", {"profile.db.backup.1", "profile.db.backup."}, true, "Invalid backup selection."},
      {"plus sign", {"profile.db.backup.1", "profile.db.backup.+12"}, true, "Invalid backup selection."},
      {"non-digit", {"profile.db.backup.1", "profile.db.backup.1a"}, true, "Invalid backup selection."},
      {"the database itself", {"profile.db"}, true, "Invalid backup selection."},
      {"another folder", {"../profile.db.backup.1"}, true, "Invalid backup selection."},
  };
  const std::set<std::string> before = names_in(dir_.path());
  for (const Case& c : cases) {
    auto result = delete_backups(database_, c.names, c.confirmed);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), StoreError::invalid(c.error)) << c.what;
  }
  EXPECT_EQ(names_in(dir_.path()), before);  // nothing touched

  // An empty selection is fine once confirmed and yields two empty lists.
  auto empty = delete_backups(database_, {}, true);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, DeleteResult{});
  EXPECT_EQ(to_json(*empty), R"({"deleted":[],"failed":[]})");

  // A hundred is still taken.
  hundred_and_one.pop_back();
  auto hundred = delete_backups(database_, hundred_and_one, true);
  ASSERT_TRUE(hundred) << hundred.error();
  // Equal as vectors, so the names come back in the order they were asked for.
  EXPECT_EQ(hundred->deleted, hundred_and_one);
  EXPECT_TRUE(hundred->failed.empty());
}

TEST_F(Listing, DeletingReportsEachNameOnceInRequestOrder) {
  file("profile.db.backup.1", 1);
  file("profile.db.failed.2", 1);
  file("profile.db.backup.9", 1);
  // Its target, backup.9, is not in the request, so following the link would delete a file nobody
  // chose.
  fs::create_symlink(dir_.path() / "profile.db.backup.9", dir_.path() / "profile.db.backup.3");
  fs::create_directory(dir_.path() / "profile.db.backup.4");
  file("profile.db.backup.6", 1);
  // Created after the other entries, because without root it makes the folder read-only and
  // nothing more could be added. As a later local it is also destroyed before the fixture's folder
  // is cleaned up.
  Unremovable stuck(dir_.path(), dir_.path() / "profile.db.backup.6");

  const std::vector<std::string> names = {
      "profile.db.failed.2", "profile.db.backup.5" /* no such file */, "profile.db.backup.3" /* symlink */,
      "profile.db.backup.1", "profile.db.failed.2" /* again */,        "profile.db.backup.4" /* folder */,
      "profile.db.backup.6" /* cannot be removed */,
  };
  auto result = delete_backups(database_, names, true);
  // A name that can't be deleted goes into the failed list; it doesn't turn the whole call into an
  // error.
  ASSERT_TRUE(result) << result.error();

  DeleteResult expected;
  // "failed.2" leads because it was asked for first, and its repetition adds no second entry to
  // either list.
  expected.deleted = {"profile.db.failed.2", "profile.db.backup.1"};
  expected.failed = {"profile.db.backup.5", "profile.db.backup.3", "profile.db.backup.4"};
  // If the file could not be protected, it is an ordinary copy and gets deleted.
  if (stuck.ok()) expected.failed.push_back("profile.db.backup.6");
  else expected.deleted.push_back("profile.db.backup.6");
  EXPECT_EQ(*result, expected);
  // Uses a fixed value, since the real result depends on whether the file could be protected.
  EXPECT_EQ(to_json(DeleteResult{{"profile.db.failed.2"}, {"profile.db.backup.5", "profile.db.backup.3"}}),
            R"({"deleted":["profile.db.failed.2"],"failed":["profile.db.backup.5","profile.db.backup.3"]})");

  // The link and its target and the folder are still there.
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "profile.db.backup.3"));
  EXPECT_TRUE(fs::exists(dir_.path() / "profile.db.backup.9"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "profile.db.backup.4"));
}

}  // namespace
}  // namespace kivo_core::backups
