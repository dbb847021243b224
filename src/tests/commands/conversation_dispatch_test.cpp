/*
 * Checks when the conversation and history commands must refuse, and that a refusal leaves the
 * profile folder as it was. Calls go through the dispatcher as JSON. Three barriers are tried:
 * wrong arguments, a profile still waiting for its upgrade, and a poisoned store lock. A shared
 * table of valid calls runs against the last two, with a folder snapshot taken before and after.
 * The backup commands are the contrast: they work on the files beside the database, so listing
 * backups still answers in both states.
 */
#include "conversation_fixture.hpp"
#include "old_profile.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_desktop::testing {
namespace {

struct Call {
  const char* command;
  std::string args;
};

// One valid call of each command that works on the open store (seeded server id 1).
const Call store_calls[] = {
    {"list_buffers", R"({"id":1})"},
    {"set_buffer_closed", R"({"id":1,"buffer":"#kivo","closed":true})"},
    {"load_history", R"({"id":1,"buffer":"#kivo"})"},
    {"load_draft", R"({"id":1,"buffer":"#kivo"})"},
    {"save_draft", R"({"id":1,"buffer":"#kivo","text":"new"})"},
    {"history_settings", "{}"},
    {"set_history_enabled", R"({"enabled":false})"},
    {"set_retention", R"({"days":1,"confirmed":true})"},
    {"clear_history", R"({"confirmed":true})"},
    {"clear_buffer", R"({"id":1,"buffer":"#kivo","confirmed":true})"},
};

class ConversationDispatch : public ConversationTest {
 protected:
  // Seeds things that the calls in the table would visibly change if one got through: three
  // messages ten days old, which a one-day retention would delete, a draft "kept" that save_draft
  // would replace with "new", and a four-byte backup file. The id must be 1 because the tables
  // write it out.
  void SetUp() override {
    ConversationTest::SetUp();
    ASSERT_EQ(seeded_, 1);
    insert_messages(seeded_, "#kivo", 3, test_now - 10 * day);
    ASSERT_EQ(value_of(call("save_draft", on_seeded(R"("buffer":"#kivo","text":"kept")"))), "null");
    write_file("profile.db.backup.1", 4);
  }
};

// Refusals of the arguments answer before the body runs, so neither the database nor the
// files beside it change.
TEST_F(ConversationDispatch, ArgumentRefusalsRunNothing) {
  struct Case {
    const char* command;
    std::string args;
    std::string key;  // the key the refusal names
    std::string description;  // the reason, when it is this program's own text
  };
  // Type checks are strict: 1.0 is no id although it is a whole number, and "false" in quotes is
  // no boolean. An array has no keys, so "[]" is answered as a missing key.
  const Case cases[] = {
      {"set_buffer_closed", R"({"id":"1","buffer":"#kivo","closed":true})", "id", ""},
      {"set_buffer_closed", R"({"id":1,"buffer":"#kivo","closed":1})", "closed", ""},
      {"set_buffer_closed", R"({"id":1,"buffer":"#kivo"})", "closed",
       "command set_buffer_closed missing required key closed"},
      {"load_history", R"({"id":1.0,"buffer":"#kivo"})", "id", ""},
      {"load_history", R"({"id":1,"buffer":7})", "buffer", ""},
      {"save_draft", R"({"id":1,"buffer":"#kivo","text":null})", "text", ""},
      {"save_draft", R"({"buffer":"#kivo","text":"x","id":"one"})", "id", ""},
      {"set_history_enabled", R"({"enabled":"false"})", "enabled", ""},
      {"set_retention", R"({"days":1.5,"confirmed":true})", "days", ""},
      {"set_retention", R"({"days":"7","confirmed":true})", "days", ""},
      {"set_retention", R"({"days":7})", "confirmed", "command set_retention missing required key confirmed"},
      {"clear_history", R"({"confirmed":null})", "confirmed", ""},
      {"clear_history", "[]", "confirmed", "command clear_history missing required key confirmed"},
      {"clear_buffer", R"({"id":1,"buffer":null,"confirmed":true})", "buffer", ""},
      // `names` is read before `confirmed`.
      {"delete_backups", "{}", "names", "command delete_backups missing required key names"},
      {"delete_backups", R"({"confirmed":true})", "names", "command delete_backups missing required key names"},
      {"delete_backups", R"({"names":["profile.db.backup.1"],"confirmed":"yes"})", "confirmed", ""},
  };
  const auto before = folder_snapshot();
  for (const Case& c : cases) {
    const std::string error = error_of(call(c.command, c.args));
    const std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << c.command << " " << c.args << ": " << error;
    // An empty description means that the wording of the reason is not compared; the prefix with
    // the key and command must still match.
    if (!c.description.empty()) {
      EXPECT_EQ(error, prefix + c.description) << c.command << " " << c.args;
    }
  }
  EXPECT_EQ(folder_snapshot(), before);
}

TEST_F(ConversationDispatch, BackupsServeWhileAnUpgradeIsPending) {
  make_app(std::nullopt);  // closes the seeded profile
  std::filesystem::remove(database());
  make_old_profile(database(), 11);
  write_file("profile.db.failed.2", 6);
  // This start finds the old file and leaves the upgrade pending. The earlier start had to close
  // the seeded profile first, so that its database file could be replaced.
  make_app(std::nullopt);

  const auto before = folder_snapshot();
  for (const Call& c : store_calls)
    EXPECT_EQ(error_of(call(c.command, c.args)), "The local profile needs an upgrade.") << c.command;
  EXPECT_EQ(folder_snapshot(), before);

  EXPECT_EQ(value_of(call("list_backups")), R"([{"name":"profile.db.backup.1","kind":"backup","bytes":4},)"
                                            R"({"name":"profile.db.failed.2","kind":"failed","bytes":6}])");
  EXPECT_EQ(error_of(call("delete_backups", R"({"names":["profile.db.backup.1"],"confirmed":false})")),
            "Confirm before deleting backups.");
  // There is no backup.3, yet the call succeeds: a name that could not be deleted is reported
  // under failed and does not stop the others.
  EXPECT_EQ(value_of(call("delete_backups", R"({"names":["profile.db.backup.1","profile.db.backup.3"],"confirmed":true})")),
            R"({"deleted":["profile.db.backup.1"],"failed":["profile.db.backup.3"]})");

  // The upgrade's own copy is listed beside the one left.
  ASSERT_EQ(value_of(call("upgrade_profile")), "null");
  // The number and size of the upgrade's copy are not known here, so the checks compare just the
  // fixed text around them.
  const std::string listed = value_of(call("list_backups"));
  const std::string copy_start = R"([{"name":"profile.db.backup.)";
  EXPECT_EQ(listed.substr(0, copy_start.size()), copy_start) << listed;
  EXPECT_NE(listed.find(R"("kind":"backup","bytes":)"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"(},{"name":"profile.db.failed.2","kind":"failed","bytes":6}])"), std::string::npos) << listed;
  // The same call was refused before the upgrade; now the store answers it.
  EXPECT_EQ(value_of(call("list_buffers", R"({"id":1})")), "[]");
}

TEST_F(ConversationDispatch, PoisonedStoreLockRefusesWithoutStoreCalls) {
  auto handle = app().profile->store();
  ASSERT_TRUE(handle);
  (*handle)->poison_for_test();
  const auto before = folder_snapshot();
  for (const Call& c : store_calls)
    EXPECT_EQ(error_of(call(c.command, c.args)), "The local profile is unavailable.") << c.command;
  EXPECT_EQ(folder_snapshot(), before);
  // The backup commands take no store lock.
  EXPECT_EQ(value_of(call("list_backups")), R"([{"name":"profile.db.backup.1","kind":"backup","bytes":4}])");
}

}  // namespace
}  // namespace kivo_desktop::testing
