/*
 * Checks how commands and helpers reach the stored profile, and which fixed sentence each failure
 * gives. The store sits in a slot that can be empty while an upgrade is pending, and both slot and
 * store are behind locks that a test can poison. Tests build an app with make_app(), run commands
 * through call(), and read the answer as JSON with value_of() or the sentence with error_of(). A
 * poisoned lock stays so for the rest of the test unless a new app is made, so the order of steps
 * within a test matters.
 */
#include "app_fixture.hpp"
#include "environment.hpp"
#include "old_profile.hpp"

#include "general/general_settings.hpp"
#include "profile/is_active.hpp"
#include "profile/store_access.hpp"
#include "profile/upgrade.hpp"

#include <cstdlib>

namespace kivo_desktop::testing {
namespace {

using kivo_core::servers::ServerStore;
using kivo_core::servers::StoreError;
using kivo_core::servers::StoreResult;

// Goes through the failures from the inside out: an error from the store, a poisoned store, an
// empty slot and at last a poisoned slot. make_app() replaces the app midway, so the `profile`
// reference is not used after it and the code asks app() again.
TEST_F(AppTest, StoreAccessAnswersTheProfileSentences) {
  Profile& profile = *app().profile;
  auto list = with_store(profile, [](ServerStore& store) { return store.list(); });
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(list->size(), 1u);

  // The code 1 and the detail "x" must not reach the user; the answer is the general sentence.
  auto failing = with_store(profile, [](ServerStore&) -> StoreResult<void> { return StoreError::database(1, "x"); });
  EXPECT_EQ(failing.error().text, "Could not access the local database");

  (*profile.store())->poison_for_test();
  // Shows that the callback is not run when the store cannot be had. The pending case below reuses
  // the flag, so it must still be false at the end.
  bool called = false;
  auto poisoned = with_store(profile, [&](ServerStore& store) {
    called = true;
    return store.list();
  });
  EXPECT_EQ(poisoned.error().text, "The local profile is unavailable.");
  EXPECT_FALSE(called);
  EXPECT_EQ(profile.server(1).error().text, "The local profile is unavailable.");

  make_app(std::nullopt);
  auto pending = with_store(*app().profile, [&](ServerStore& store) {
    called = true;
    return store.list();
  });
  EXPECT_EQ(pending.error().text, "The local profile needs an upgrade.");
  EXPECT_EQ(app().profile->server(1).error().text, "The local profile needs an upgrade.");
  EXPECT_FALSE(called);

  // This poisons the slot's own lock, where the earlier step poisoned the store inside it. Whether
  // an upgrade is needed can then no longer be told, so profile_needs_upgrade gives an error and
  // not true or false.
  app().profile->store_slot().poison_for_test();
  EXPECT_EQ(app().profile->store().error().text, "The local profile is unavailable.");
  EXPECT_EQ(error_of(call("profile_needs_upgrade")), "The local profile is unavailable.");
  EXPECT_EQ(error_of(call("upgrade_profile")), "The local profile is unavailable.");
}

// After its removal, server 1 answers the same sentence as id 0, which was never given out, so a
// caller cannot tell a removed server from an unknown one.
TEST_F(AppTest, ServerLookupFindsCurrentRowsOnly) {
  Profile& profile = *app().profile;
  auto seeded = profile.server(1);
  ASSERT_TRUE(seeded) << seeded.error().text;
  EXPECT_EQ(seeded->host, "irc.norvalen.net");
  EXPECT_EQ(seeded->nickname, "tester");
  EXPECT_TRUE(is_active(**profile.store(), 1));

  auto removed = with_store(profile, [](ServerStore& store) { return store.remove(1, true, true); });
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(profile.server(1).error().text, "Server not found.");
  EXPECT_EQ(profile.server(0).error().text, "Server not found.");
  EXPECT_FALSE(is_active(**profile.store(), 1));

  auto store = *profile.store();
  auto added = with_store(profile, [](ServerStore& s) {
    return s.add(kivo_core::servers::NewServer{"Work", "irc.example.net", 6697, "me", true, false});
  });
  ASSERT_TRUE(added);
  EXPECT_TRUE(is_active(*store, *added));
  // is_active() answers a plain bool and cannot report a failure, so an unreadable store counts as
  // not active, even for the server just found active.
  store->poison_for_test();
  EXPECT_FALSE(is_active(*store, *added));
}

// Runs with an empty slot, where store commands would answer that an upgrade is needed. quit_app
// also ignores its malformed arguments. The exit code of -1 before it shows that nothing had asked
// to quit yet.
TEST_F(AppTest, ShellCommandsAnswerWithoutTheStore) {
  make_app(std::nullopt);
  EXPECT_EQ(value_of(call("about")), R"({"version":"1.4.2","platform":"linux","arch":"x86_64"})");
  EXPECT_EQ(shell_.exit_code, -1);
  EXPECT_EQ(value_of(call("quit_app", "garbage")), "null");
  EXPECT_EQ(shell_.exit_code, 0);
}

TEST_F(AppTest, DefaultNicknameTakesTheFirstLoginNameOnly) {
  ScopedEnv env;
  struct Row {
    std::optional<std::string> user, username;
    std::string answer;
  };
  // Answers are JSON, hence the quotes inside the raw strings. In the first row " alice\t" is
  // trimmed to "alice"; in the second, "not valid!" is no usable nickname and gives null, although
  // "bob" would be one.
  const Row rows[] = {
      {" alice\t", "bob", R"("alice")"},
      {"not valid!", "bob", "null"},      // USER is set, so USERNAME is never asked
      {"", "bob", "null"},                // an empty USER counts as set
      {std::nullopt, "bob", R"("bob")"},
      {std::nullopt, std::nullopt, "null"},
      {std::string("\xff\xfe"), "carol", R"("carol")"},  // not UTF-8: as if unset
  };
  for (const Row& row : rows) {
    env.set("USER", row.user);
    env.set("USERNAME", row.username);
    EXPECT_EQ(value_of(call("default_nickname")), row.answer) << row.user.value_or("(unset)");
  }
}

class Upgrade : public AppTest {
 protected:
  // Skips the app that AppTest would set up, so that a test can first put its own database in
  // place and then call make_app().
  void SetUp() override {}
};

// The database is built in two steps: the version 11 profile, then a settings row added to that
// same file. Before the upgrade the live settings are the defaults, with keepRunning false;
// afterwards they hold the stored true, which shows that the upgrade also loads them.
TEST_F(Upgrade, FillsTheSlotOnceAndLoadsTheSettings) {
  make_old_profile(database(), 11);
  make_database(database(), R"(INSERT INTO settings VALUES ('general', '{"keepRunning":true}'))");
  ASSERT_EQ(ServerStore::open(database()).error(), StoreError::upgrade_required(11));
  make_app(std::nullopt);

  EXPECT_EQ(value_of(call("profile_needs_upgrade")), "true");
  EXPECT_EQ(error_of(call("list_buffers", R"({"id":1})")), "The local profile needs an upgrade.");
  EXPECT_FALSE(app().profile->live_settings().get().keepRunning);

  EXPECT_EQ(value_of(call("upgrade_profile")), "null");
  EXPECT_EQ(value_of(call("profile_needs_upgrade")), "false");
  EXPECT_TRUE(app().profile->live_settings().get().keepRunning);
  auto server = app().profile->server(1);
  ASSERT_TRUE(server) << server.error().text;
  EXPECT_EQ(server->name, "Home");

  // Already open: nothing more happens.
  const auto store = *app().profile->store();
  EXPECT_EQ(value_of(call("upgrade_profile")), "null");
  // The same handle as before, so the second call did not open the store anew, and code holding
  // the earlier handle still shares it.
  EXPECT_EQ(*app().profile->store(), store);
}

// Failure is not remembered as a state of its own: the slot stays empty, an upgrade still counts
// as needed, and a second explicit call gives the same sentence.
TEST_F(Upgrade, AFailedUpgradeAnswersOneFixedSentenceAndLeavesTheSlotEmpty) {
  // Claims version 11 but lacks the tables its migration changes.
  make_database(database(), "CREATE TABLE unrelated (a); PRAGMA user_version=11");
  make_app(std::nullopt);
  const std::string sentence =
      "The profile could not be upgraded. Check access and available disk space. kivo will not retry automatically.";
  EXPECT_EQ(sentence.size(), 108u);
  EXPECT_EQ(error_of(call("upgrade_profile")), sentence);
  EXPECT_EQ(value_of(call("profile_needs_upgrade")), "true");
  EXPECT_EQ(error_of(call("upgrade_profile")), sentence);
}

// Ids 1 to 4 each carry one status, and id 5 has no entry. Connecting and reconnecting count as in
// use just as connected does; disconnected and absent do not.
TEST(InUse, LooksAtTheJournalStatusOfTheEntry) {
  using kivo_core::journal::ConnectionState;
  using kivo_core::journal::ConnectionStatus;
  SessionMap sessions;
  for (auto [id, status] : {std::pair{1, ConnectionStatus::connecting}, std::pair{2, ConnectionStatus::connected},
                            std::pair{3, ConnectionStatus::reconnecting}, std::pair{4, ConnectionStatus::disconnected}}) {
    ConnectionState state;
    state.status = status;
    // The entry's first member is null on purpose: the answer has to come from the status in the
    // journal core alone.
    sessions[id] = SessionEntry{nullptr, kivo_core::journal::Core::create(state)};
  }
  EXPECT_TRUE(in_use(sessions, 1));
  EXPECT_TRUE(in_use(sessions, 2));
  EXPECT_TRUE(in_use(sessions, 3));
  EXPECT_FALSE(in_use(sessions, 4));
  EXPECT_FALSE(in_use(sessions, 5));
}

TEST(Registries, PoisonedLocksGiveTheirSentence) {
  Sessions sessions;
  Views views;
  // Both registries lock normally first. The guards are temporaries, released at the end of each
  // statement, so nothing is held when the locks are poisoned.
  ASSERT_TRUE(lock_sessions(sessions));
  ASSERT_TRUE(lock_views(views));
  sessions.poison_for_test();
  views.poison_for_test();
  EXPECT_EQ(lock_sessions(sessions).error().text, "Connections are unavailable.");
  EXPECT_EQ(lock_views(views).error().text, "Connections are unavailable.");
}

}  // namespace
}  // namespace kivo_desktop::testing
