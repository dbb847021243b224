// The History page, as a person uses it over a profile with old lines: saving turned off and on
// again, a 30-day retention that takes the old lines out of every conversation's log and out of
// the status view while the rest stay, clearing all saved history together with the backups
// listed when it was confirmed, and deleting the backups ticked in the list.

#include "../harness/scenario_test.hpp"
#include "settings_steps.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>

namespace kivo_scenarios {
namespace {

constexpr std::int64_t day = 86'400;

bool holds(const std::vector<StoredLine>& lines, std::string_view words) {
  return std::any_of(lines.begin(), lines.end(), [&](const StoredLine& l) { return l.text.find(words) != std::string::npos; });
}

// Waits until the log shows `kept` and no longer shows `gone`.
void wait_log_keeps(PageDriver& page, const std::string& kept, const std::string& gone) {
  page.wait_until("the log to show \"" + kept + "\" without \"" + gone + "\"",
                  "K.rowWith(arguments[0]) && !K.rowWith(arguments[1])",
                  "K.rows().map((r) => K.norm(r.innerText)).join(' | ')", {json::value(kept), json::value(gone)});
}

// A backup file next to the profile, as an upgrade leaves one.
std::filesystem::path make_backup(const std::filesystem::path& database, const std::string& number) {
  const auto file = database.parent_path() / (database.filename().string() + ".backup." + number);
  std::ofstream(file) << "a copy of the profile";
  return file;
}

TEST_F(PageScenario, SavedHistoryIsPausedKeptThirtyDaysClearedWithItsBackupsAndBackupsDeleted) {
  // Names of this run's own, so that repeated runs in the one window do not meet.
  static int run = 0;
  const std::string n = std::to_string(++run);
  const std::string server = "Keeping " + n;
  const std::vector<std::string> channels = {"#kept" + n + "-a", "#kept" + n + "-b"};

  ChatClient bob(irc().port(), "kbob" + n);
  for (const auto& channel : channels) bob.join(channel);
  const std::int64_t id = window().connect({server, irc().port(), "keeper" + n, channels});
  bob.wait_for_member(channels[0], "keeper" + n);

  // Lines an earlier session saved: one two months old and one from yesterday in each channel
  // and in the server's status view ("*").
  const std::int64_t now = std::time(nullptr);
  const std::vector<std::string> buffers = {channels[0], channels[1], "*"};
  for (const auto& buffer : buffers) {
    window().store_line(id, buffer, "kbob" + n, "an old line in " + buffer, now - 60 * day);
    window().store_line(id, buffer, "kbob" + n, "a recent line in " + buffer, now - day);
  }
  page().reload();
  page().wait_for(button(server).inside(role("navigation")));
  const std::vector<std::string> views = {channels[0], channels[1], server};
  for (std::size_t i = 0; i < views.size(); ++i) {
    page().open_conversation(views[i]);
    page().log().wait_for_row("an old line in " + buffers[i]);
    page().log().wait_for_row("a recent line in " + buffers[i]);
  }

  // Saving off: what bob says meanwhile is shown but not kept; saving on again keeps it.
  page().open_conversation(channels[0]);
  open_settings_page(page(), "History");
  const Locator saving = role("switch", "Save new messages locally");
  page().wait_checked(saving, true);
  page().click(saving);
  page().wait_checked(saving, false);
  bob.say(channels[0], "said while saving was off");
  // The page shows it once the back end has handled it (the log lies under the dialog).
  page().log().wait_for_row("said while saving was off");
  page().click(saving);
  page().wait_checked(saving, true);
  bob.say(channels[0], "said once saving was back on");
  ASSERT_TRUE(window().wait_stored(id, channels[0], 3));
  EXPECT_TRUE(holds(window().stored_lines(id, channels[0]), "said once saving was back on"));
  EXPECT_FALSE(holds(window().stored_lines(id, channels[0]), "said while saving was off"));

  // Keep 30 days: the old lines go from the profile and from every log, the recent ones stay.
  page().click(role("radio", "30 days").inside(role("radiogroup", "Keep local history for")));
  page().wait_checked(role("radio", "30 days"), true);
  page().click(page().shows(button("Enable retention")) ? button("Enable retention") : button("Change retention"));
  const Locator confirm_retention = role("group", "Confirm retention");
  page().wait_for(text_containing("Messages older than 30 days will be deleted now").inside(confirm_retention));
  page().click(button("Confirm").inside(confirm_retention));
  page().wait_for(text("Automatic cleanup is enabled for the saved policy."));
  close_settings(page());
  for (std::size_t i = 0; i < views.size(); ++i) {
    page().open_conversation(views[i]);
    wait_log_keeps(page(), "a recent line in " + buffers[i], "an old line in " + buffers[i]);
    const auto stored = window().stored_lines(id, buffers[i]);
    EXPECT_FALSE(holds(stored, "an old line in")) << buffers[i];
    EXPECT_TRUE(holds(stored, "a recent line in")) << buffers[i];
  }

  // Clear all saved history with the two backups listed at the confirmation; a backup made after
  // it is not among them.
  const auto database = window().profile_database();
  const auto first = make_backup(database, n + "01");
  const auto second = make_backup(database, n + "02");
  open_settings_page(page(), "History");
  page().click(button("Review clearing history"));
  const Locator confirm_clear = role("group", "Confirm clearing history");
  const Locator with_backups = role("switch", "Also delete the 2 backups listed at this confirmation");
  page().wait_for(with_backups.inside(confirm_clear));
  const auto late = make_backup(database, n + "03");
  page().click(with_backups);
  page().wait_checked(with_backups, true);
  page().click(button("Delete saved history").inside(confirm_clear));
  const std::string cleared = page().text_of(status_saying("Deleted 2 selected backups."));
  EXPECT_NE(cleared.find("Drafts were kept."), std::string::npos) << cleared;
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_TRUE(std::filesystem::exists(late));
  for (const auto& buffer : buffers) EXPECT_TRUE(window().stored_lines(id, buffer).empty()) << buffer;
  close_settings(page());
  page().open_conversation(channels[0]);
  page().wait_until("the cleared lines to leave the log", "!K.rowWith(arguments[0]) && !K.rowWith(arguments[1])",
                    "K.rows().map((r) => K.norm(r.innerText)).join(' | ')",
                    {json::value("a recent line in"), json::value("said once saving was back on")});

  // Delete the ticked backup of two; the other stays, listed.
  const auto kept = make_backup(database, n + "04");
  open_settings_page(page(), "History");
  Locator late_box = role("checkbox");
  late_box.text = late.filename().string();
  late_box.exact = false;
  page().click(late_box);
  page().wait_checked(late_box, true);
  page().click(button("Review selected backups"));
  const Locator confirm_delete = role("group", "Confirm backup deletion");
  page().wait_for(text_containing("Delete 1 selected backups?").inside(confirm_delete));
  page().click(button("Delete selected backups").inside(confirm_delete));
  page().wait_for(status_saying("Deleted 1 backups."));
  page().wait_gone(text_containing(late.filename().string()));
  page().wait_for(text_containing(kept.filename().string()));
  EXPECT_FALSE(std::filesystem::exists(late));
  EXPECT_TRUE(std::filesystem::exists(kept));
  close_settings(page());

  // Leave the shared profile keeping everything, without this run's backup.
  std::filesystem::remove(kept);
  window().invoke("set_retention", {{"days", nullptr}, {"confirmed", true}});
}

}  // namespace
}  // namespace kivo_scenarios
