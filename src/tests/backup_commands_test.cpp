/*
 * Exercises listing and deletion of a database's backup copies by calling the functions directly
 * against real files. Each test first puts files, folders and links next to the profile database,
 * then compares the JSON or error text it gets back with exact strings. The helpers turn every
 * outcome into one string, so refusals and results are checked in the same way. Deletion is tested
 * in two stages: refused selections first, while all the files must survive, then accepted ones
 * that really remove files.
 */
#include "commands/backup_commands.hpp"
#include "commands/conversation_answers.hpp"

#include "profile_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo_desktop::commands {
namespace {

namespace fs = std::filesystem;
using testing::refusal;

// Works in the folder that holds the profile database, since copies are recognised by the
// database's own file name in front.
class BackupCommands : public testing::ProfileTest {
 protected:
  fs::path beside(std::string_view name) const { return dir_.path() / name; }
  void write(std::string_view name, std::size_t bytes) const {
    std::ofstream out(beside(name), std::ios::binary);
    out << std::string(bytes, 'x');
  }
  // A failed listing is recorded without stopping the test, because a fatal gtest assertion cannot
  // be used in a function that returns a value. The empty string returned then also fails the
  // caller's comparison.
  std::string listed() const {
    auto files = list_backups(database());
    EXPECT_TRUE(files) << files.error();
    return files ? backups_json(*files) : std::string();
  }
  // Passes the confirmation as true, so a refusal seen through this helper comes from the names.
  // The unconfirmed case has to call delete_backups itself.
  std::string deleted(const std::vector<std::string>& names) const {
    auto result = delete_backups(database(), names, true);
    if (!result) return result.error().display();
    return delete_result_json(*result);
  }
};

TEST_F(BackupCommands, ListsRegularCopiesOfThisDatabaseByName) {
  EXPECT_EQ(listed(), "[]");

  // The three sizes differ, so a byte count attached to the wrong name would show. The order
  // expected below is that of the text, not of the numbers: 1700000000000000000 comes before 200
  // because '1' sorts before '2'.
  write("profile.db.backup.1700000000000000000", 3);
  write("profile.db.failed.1650000000000000000", 5);
  write("profile.db.backup.200", 7);
  // Not copies of this database, or not in copy form.
  write("other.db.backup.1", 1);
  write("profile.db.backup.", 1);
  write("profile.db.backup.12a", 1);
  write("profile.db.Backup.12", 1);
  write("profile.db.broken.12", 1);
  // A copy name that is no regular file.
  fs::create_directory(beside("profile.db.backup.300"));
  // The link points at a valid regular copy, so a check that followed links would list it as a
  // fourth entry.
  fs::create_symlink(beside("profile.db.backup.200"), beside("profile.db.backup.400"));

  EXPECT_EQ(listed(),
            R"([{"name":"profile.db.backup.1700000000000000000","kind":"backup","bytes":3},)"
            R"({"name":"profile.db.backup.200","kind":"backup","bytes":7},)"
            R"({"name":"profile.db.failed.1650000000000000000","kind":"failed","bytes":5}])");
}

TEST_F(BackupCommands, DeletesOnlyAWholeValidSelection) {
  write("profile.db.backup.1", 1);
  write("profile.db.backup.2", 1);
  write("profile.db.failed.3", 1);
  write("other.db.backup.4", 1);
  fs::create_directory(beside("profile.db.backup.5"));
  fs::create_symlink(beside("profile.db.backup.2"), beside("profile.db.backup.6"));
  const std::string invalid = "Invalid backup selection.";

  std::vector<std::string> over_limit;
  // Every entry is the same valid, existing name, so only the count can cause the refusal. It also
  // shows that the limit applies before repeats are folded: 101 entries are refused although they
  // name one file.
  for (int i = 0; i < 101; ++i) over_limit.push_back("profile.db.backup.1");
  std::vector<std::string> at_limit(100, "profile.db.backup.9");

  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string answer;
  };
  const Case refused[] = {
      {"more than 100 names", over_limit, invalid},
      {"another database's copy", {"profile.db.backup.1", "other.db.backup.4"}, invalid},
      {"the database itself", {"profile.db"}, invalid},
      {"a path instead of a name", {"../profile.db.backup.1"}, invalid},
      {"a folder prefix", {"sub/profile.db.backup.1"}, invalid},
      {"an empty name", {""}, invalid},
  };
  for (const Case& c : refused) EXPECT_EQ(deleted(c.names), c.answer) << c.what;
  // This name would be refused as invalid too, so the answer shows that the confirmation is
  // checked before the names.
  EXPECT_EQ(refusal(delete_backups(database(), std::vector<std::string>{"other.db.backup.4"}, false)),
            "Confirm before deleting backups.");
  // This copy was named next to an invalid one above. That it still exists shows the whole
  // selection is checked before the first file is removed.
  ASSERT_TRUE(fs::exists(beside("profile.db.backup.1")));
  ASSERT_TRUE(fs::exists(beside("other.db.backup.4")));

  EXPECT_EQ(deleted({}), R"({"deleted":[],"failed":[]})");
  // 100 names are allowed; the repeated one counts once and is missing.
  EXPECT_EQ(deleted(at_limit), R"({"deleted":[],"failed":["profile.db.backup.9"]})");
  // A folder or a link under a copy name is not removed, nor is the link's target.
  EXPECT_EQ(deleted({"profile.db.failed.3", "profile.db.backup.5", "profile.db.backup.1", "profile.db.backup.6",
                     "profile.db.failed.3"}),
            R"({"deleted":["profile.db.failed.3","profile.db.backup.1"],)"
            R"("failed":["profile.db.backup.5","profile.db.backup.6"]})");
  // Copy 2 remains although the link named 6 pointed at it and was part of the selection.
  EXPECT_EQ(listed(), R"([{"name":"profile.db.backup.2","kind":"backup","bytes":1}])");
  EXPECT_TRUE(fs::is_directory(beside("profile.db.backup.5")));
  EXPECT_TRUE(fs::is_symlink(beside("profile.db.backup.6")));
  EXPECT_TRUE(fs::exists(database()));
}

}  // namespace
}  // namespace kivo_desktop::commands
