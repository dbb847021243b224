// A profile an older release left: the window starts on the upgrade screen; backing up and
// continuing opens the profile, and the general settings stored in it apply at once, without a
// restart.

#include "../harness/scenario_test.hpp"
#include "settings_steps.hpp"

#include "../../../../tests/old_profile.hpp"

#include <sqlite3.h>

namespace kivo_scenarios {
namespace {

// Every switch as stored; joins hidden and the local time not shared.
constexpr const char* stored_general =
    R"({"showJoin":false,"showPart":true,"showQuit":true,"showKick":true,"showNickChange":true,)"
    R"("replyVersion":true,"replyTime":false,"replyPing":true,"replySource":true,"keepRunning":false,)"
    R"("notifyDirect":true,"notifyMentions":true,"notifyChannel":false,"notifyContent":false,"notifySound":false,)"
    R"("sendTyping":false,"checkUpdates":false})";

void store_general(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  const std::string sql = std::string("INSERT INTO settings (name, value) VALUES ('general', '") + stored_general + "')";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::size_t backups_beside(const std::filesystem::path& database) {
  std::size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(database.parent_path()))
    if (entry.path().filename().string().rfind(database.filename().string() + ".backup.", 0) == 0) ++found;
  return found;
}

TEST_F(PageScenario, AnOldProfileIsUpgradedFromThePageAndItsStoredSettingsApplyAtOnce) {
  static int run = 0;
  const std::string n = std::to_string(++run);
  const auto data_home = ScenarioWindow::data_home_for("upgrade-" + n);
  std::filesystem::remove_all(data_home);
  const auto folder = ScenarioWindow::program_folder(data_home);
  std::filesystem::create_directories(folder);
  const auto database = folder / "profile.db";
  kivo_desktop::testing::make_old_profile(database, 11);
  store_general(database);
  ASSERT_FALSE(HasFatalFailure());

  ScenarioWindow window("upgrade-" + n);
  PageDriver& page = window.page();
  page.wait_for(heading("Update your local profile"));
  EXPECT_FALSE(page.shows(button("Home").inside(role("navigation"))));
  page.click(button("Back up and continue"));
  page.wait_gone(heading("Update your local profile"), 60s);
  // The profile is open: its saved server is listed, and a backup was made before the upgrade.
  page.wait_for(button("Home").inside(role("navigation")));
  EXPECT_EQ(backups_beside(database), 1U);

  // The stored switches are the ones in force.
  open_settings_page(page, "General");
  page.wait_checked(role("switch", "Show when people join"), false);
  page.wait_checked(role("switch", "Share your local time"), false);
  page.wait_checked(role("switch", "Show when people leave"), true);
  close_settings(page);

  // Joins are hidden from the first connection on: bob's message shows, his join does not.
  ChatClient bob(irc().port(), "ubob" + n);
  const std::string channel = "#upgraded" + n;
  bob.join(channel);
  window.connect({"Upgraded", irc().port(), "upgraded" + n, {channel}});
  bob.wait_for_member(channel, "upgraded" + n);
  page.reload();
  page.open_conversation(channel);
  ChatClient carol(irc().port(), "ucarol" + n);
  carol.join(channel);
  carol.say(channel, "hello after the upgrade");
  carol.sync();
  page.log().wait_for_row("hello after the upgrade");
  for (const auto& row : page.log().rows()) {
    if (row.text.find("ucarol" + n) != std::string::npos) {
      EXPECT_NE(row.text.find("hello after the upgrade"), std::string::npos) << "a join line shows: " << row.text;
    }
  }
}

}  // namespace
}  // namespace kivo_scenarios
