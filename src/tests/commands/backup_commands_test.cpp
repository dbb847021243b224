/*
 * Runs the backup list and delete commands through the dispatcher, with JSON arguments going in
 * and JSON or an error sentence coming back. The tests lay out files next to the profile database,
 * issue the commands, then check both the answer and what is left in the folder. Refused deletions
 * are all made before accepted ones, so a single folder snapshot can prove that none of them
 * changed anything. The last test uses a second app whose profile folder does not exist.
 */
#include "conversation_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kivo_desktop::testing {
namespace {

namespace fs = std::filesystem;

// Both helpers go through call, so argument parsing is tested along with the file handling.
class BackupCommands : public ConversationTest {
 protected:
  std::string listed() { return value_of(call("list_backups")); }
  // delete_backups, confirmed, with `names` as a JSON array text.
  Answer delete_names(const std::string& names) {
    // The names are pasted in as they are, so the caller must pass valid JSON.
    return call("delete_backups", R"({"names":)" + names + R"(,"confirmed":true})");
  }
};

// Once a name has been written the text is longer than the opening bracket, which is how the loop
// knows to put a comma first: a and b give ["a","b"]. No names give [], and one empty name gives
// [""]. Nothing is escaped, so names must not contain quotes or backslashes.
std::string json_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const auto& name : names) out += (out.size() > 1 ? ",\"" : "\"") + name + "\"";
  return out + "]";
}

TEST_F(BackupCommands, ListsRegularCopiesOfThisDatabaseByName) {
  EXPECT_EQ(listed(), "[]");

  // Sizes differ to tie each byte count to its name. Names are ordered as text, so the long number
  // starting with 1 is expected before 200, and "backup" before "failed".
  write_file("profile.db.backup.1700000000000000000", 3);
  write_file("profile.db.failed.1650000000000000000", 5);
  write_file("profile.db.backup.200", 7);
  // Not copies of this database, or not in the copy form.
  for (const char* name : {"other.db.backup.1", "profile.db.backup.", "profile.db.backup.12a", "profile.db.Backup.12",
                           "profile.db.broken.12", "profile.db.backup.-1", "xprofile.db.backup.1"})
    write_file(name, 1);
  // Copy names that are no regular file.
  fs::create_directory(beside("profile.db.backup.300"));
  // Its target is a valid regular copy, so the link would be listed if links were followed.
  fs::create_symlink(beside("profile.db.backup.200"), beside("profile.db.backup.400"));

  const std::string expected = R"([{"name":"profile.db.backup.1700000000000000000","kind":"backup","bytes":3},)"
                               R"({"name":"profile.db.backup.200","kind":"backup","bytes":7},)"
                               R"({"name":"profile.db.failed.1650000000000000000","kind":"failed","bytes":5}])";
  EXPECT_EQ(listed(), expected);
  // Any argument object, or none at all.
  for (const char* args : {"[]", "null", "42", R"({"names":7})"})
    EXPECT_EQ(value_of(call("list_backups", args)), expected) << args;
}

TEST_F(BackupCommands, DeletesOnlyAWholeValidSelection) {
  write_file("profile.db.backup.1", 1);
  write_file("profile.db.backup.2", 1);
  write_file("profile.db.failed.3", 1);
  write_file("other.db.backup.4", 1);
  fs::create_directory(beside("profile.db.backup.5"));
  fs::create_symlink(beside("profile.db.backup.2"), beside("profile.db.backup.6"));
  // Taken after the last file, folder and link is made; a later addition to the setup has to go
  // above this line or the comparison below fails.
  const auto before = folder_snapshot();

  const std::string invalid = "Invalid backup selection.";
  struct Case {
    const char* what;
    std::vector<std::string> names;
  };
  const Case refused[] = {
      {"more than 100 names", std::vector<std::string>(101, "profile.db.backup.1")},
      {"another database's copy among valid ones", {"profile.db.backup.1", "other.db.backup.4"}},
      {"the database itself", {"profile.db"}},
      {"a path instead of a name", {"../profile.db.backup.1"}},
      {"a folder before the name", {"sub/profile.db.backup.1"}},
      {"an empty name", {""}},
  };
  for (const Case& c : refused) EXPECT_EQ(error_of(delete_names(json_names(c.names))), invalid) << c.what;
  // The name belongs to another database, yet the answer is about confirming, so that check comes
  // before the one on names.
  EXPECT_EQ(error_of(call("delete_backups", R"({"names":["other.db.backup.4"],"confirmed":false})")),
            "Confirm before deleting backups.");
  // Covers the whole folder, including profile.db.backup.1, which was valid itself but was named
  // together with an invalid one.
  EXPECT_EQ(folder_snapshot(), before);

  EXPECT_EQ(value_of(delete_names("[]")), R"({"deleted":[],"failed":[]})");
  // 100 names are allowed; the repeated name counts once, and is missing.
  EXPECT_EQ(value_of(delete_names(json_names(std::vector<std::string>(100, "profile.db.backup.9")))),
            R"({"deleted":[],"failed":["profile.db.backup.9"]})");
  // A folder or a link under a copy name is not removed, nor is the link's target.
  EXPECT_EQ(value_of(delete_names(R"(["profile.db.failed.3","profile.db.backup.5","profile.db.backup.1",)"
                                  R"("profile.db.backup.6","profile.db.failed.3"])")),
            R"({"deleted":["profile.db.failed.3","profile.db.backup.1"],)"
            R"("failed":["profile.db.backup.5","profile.db.backup.6"]})");
  // Copy 2 was only reachable through the link in the selection, and is still there.
  EXPECT_EQ(listed(), R"([{"name":"profile.db.backup.2","kind":"backup","bytes":1}])");
  EXPECT_TRUE(fs::is_directory(beside("profile.db.backup.5")));
  EXPECT_TRUE(fs::is_symlink(beside("profile.db.backup.6")));
  EXPECT_TRUE(fs::exists(beside("other.db.backup.4")));
  EXPECT_TRUE(fs::exists(database()));
}

TEST_F(BackupCommands, AnUnreadableFolderIsAnswered) {
  // The folder "gone" is never created. This app has its own profile but shares the fixture's
  // shell ports.
  App other(AppInfo{"1.4.2", "xx.kivo.client", true}, shell_.ports(),
            std::make_unique<Profile>(beside("gone") / "profile.db", "xx.kivo.client", kivo_core::SharedGeneral(),
                                      std::nullopt));
  Dispatcher dispatcher(other, program_registry());
  EXPECT_EQ(error_of(call_with(dispatcher, "list_backups", "{}")),
            "Could not safely back up or restore the local database.");
  // Listing fails as a whole without the folder, but deletion answers for each name: the name has
  // a valid form, so the selection is accepted and the absent file is reported as failed.
  EXPECT_EQ(value_of(call_with(dispatcher, "delete_backups", R"({"names":["profile.db.backup.1"],"confirmed":true})")),
            R"({"deleted":[],"failed":["profile.db.backup.1"]})");
}

}  // namespace
}  // namespace kivo_desktop::testing
