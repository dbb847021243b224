/*
 * Runs the whole start-up routine, setup_app(), on a temporary data folder with a fake shell in
 * place of the desktop. A test first arranges what start-up will find, such as no folder, a stored
 * profile, an old schema or a broken file, then calls run() and looks at the app, the folder and
 * the recorded tray icon. The environment decides where the profile goes and whose nickname it is
 * seeded with, so the fixture sets it before anything runs. Failures come back as a text, not as
 * an exception.
 */
#include "environment.hpp"
#include "fake_shell.hpp"
#include "old_profile.hpp"

#include "general/general_settings.hpp"
#include "main/setup.hpp"
#include "profile/upgrade.hpp"
#include "state/app.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kivo_desktop::testing {
namespace {

namespace fs = std::filesystem;

// A test's app is a local variable, so it is destroyed before the fixture's members, among them
// the shell whose ports it was given.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "data" folder does not exist yet, so a first start has to create it along with the
    // profile folder inside.
    env_.set("XDG_DATA_HOME", home().string());
    env_.set("USER", "tester");
  }
  fs::path home() const { return dir_.path() / "data"; }
  // The last part must equal the identifier that run() passes in AppInfo, since start-up builds
  // the folder name from it.
  fs::path folder() const { return home() / "xx.kivo.client"; }
  fs::path database() const { return folder() / "profile.db"; }

  kivo_core::Result<std::unique_ptr<App>, kivo_core::TextError> run() {
    return setup_app(AppInfo{"1.4.2", "xx.kivo.client", false}, shell_.ports());
  }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the set-user-ID, set-group-ID and sticky bits as well, so a comparison with
    // 0700 also shows that these are clear.
    return st.st_mode & 07777;
  }

  kivo_testing::TempDir dir_;
  ScopedEnv env_;
  FakeShell shell_;
};

// Nothing is prepared here, so folder, database and first server all come from start-up itself.
// The nickname "tester" is the USER value set by the fixture.
TEST_F(Setup, AFirstStartMakesAPrivateFolderAndASeededProfile) {
  auto app = run();
  ASSERT_TRUE(app) << app.error().text;
  App& a = **app;
  EXPECT_EQ(a.profile->database_path(), database());
  EXPECT_EQ(a.profile->service_name(), "xx.kivo.client");
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_TRUE(fs::exists(database()));

  auto seeded = a.profile->server(1);
  ASSERT_TRUE(seeded) << seeded.error().text;
  EXPECT_EQ(seeded->nickname, "tester");
  EXPECT_EQ(a.profile->live_settings().get(), kivo_core::GeneralSettings{});
  EXPECT_FALSE(shell_.icon);  // keep-running is off by default
  EXPECT_FALSE(a.tray_missing);
  EXPECT_FALSE(a.launched);
  EXPECT_EQ(a.views.lock().value()->last_id, 0u);
}

TEST_F(Setup, AWiderExistingFolderIsTightened) {
  fs::create_directories(folder());
  // The mode is set explicitly because the one create_directories() gives depends on the umask.
  // Start-up must then narrow 0755 to 0700, not just choose the mode of folders it creates.
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  ASSERT_TRUE(run());
  EXPECT_EQ(mode_of(folder()), 0700u);
}

// With XDG_DATA_HOME unset, the data folder falls back to .local/share under HOME. HOME points
// into the temporary folder, which keeps the test out of the real user's profile.
TEST_F(Setup, WithoutXdgDataHomeTheFolderIsUnderHome) {
  env_.set("XDG_DATA_HOME", std::nullopt);
  env_.set("HOME", dir_.path().string());
  auto app = run();
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_EQ((*app)->profile->database_path(), dir_.path() / ".local/share/xx.kivo.client/profile.db");
}

// The inner block closes the store before run() opens the same database. keepRunning is what
// brings up the tray, while sendTyping shows that the rest of the stored settings went live too.
TEST_F(Setup, StoredSettingsBecomeLiveAndShowTheTray) {
  fs::create_directories(folder());
  {
    auto store = kivo_core::servers::ServerStore::open_seeded(database(), "tester");
    ASSERT_TRUE(store);
    kivo_core::GeneralSettings settings;
    settings.keepRunning = true;
    settings.sendTyping = true;
    ASSERT_TRUE(store->set_general_settings(settings));
  }
  auto app = run();
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_TRUE((*app)->profile->live_settings().get().sendTyping);
  ASSERT_TRUE(shell_.icon);
  EXPECT_EQ(shell_.icon->id, "main");
  EXPECT_FALSE((*app)->tray_missing);
}

// A damaged settings row is no reason to refuse the start: the profile opens, and only the
// settings fall back.
TEST_F(Setup, UnreadableStoredSettingsGiveTheDefaults) {
  fs::create_directories(folder());
  ASSERT_TRUE(kivo_core::servers::ServerStore::open_seeded(database(), "tester"));
  make_database(database(), "INSERT INTO settings VALUES ('general', 'not json')");
  auto app = run();
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_EQ((*app)->profile->live_settings().get(), kivo_core::GeneralSettings{});
}

TEST_F(Setup, ATrayThatCannotBeShownIsReportedOnceAndStartUpGoesOn) {
  fs::create_directories(folder());
  {
    auto store = kivo_core::servers::ServerStore::open_seeded(database(), "tester");
    kivo_core::GeneralSettings settings;
    settings.keepRunning = true;
    ASSERT_TRUE(store->set_general_settings(settings));
  }
  // The icon cannot be built; or it is built, and nothing on the desktop shows it.
  struct Case {
    std::optional<std::string> build_error;
    std::optional<std::string> no_tray_shows;
    std::string written;
    bool built;
  };
  // Both cases warn and set tray_missing but differ in what is left behind: in the first no icon
  // exists, in the second one was built and stays, though nothing shows it. The profile is the
  // same for both, so the second pass starts from one already opened.
  for (const Case& c : {Case{"no tray library", std::nullopt, "no tray library", false},
                        Case{std::nullopt, "no tray on the desktop", "no tray on the desktop", true}}) {
    SCOPED_TRACE(c.written);
    FakeShell shell;
    shell.tray_error = c.build_error;
    shell.no_tray_shows = c.no_tray_shows;
    ::testing::internal::CaptureStderr();
    auto app = setup_app(AppInfo{"1.4.2", "xx.kivo.client", false}, shell.ports());
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(app) << app.error().text;
    // Compares the whole of stderr, so a second warning or any other output would fail as well.
    EXPECT_EQ(written, "kivo: the tray icon could not be shown: " + c.written + "\n");
    EXPECT_TRUE((*app)->tray_missing);
    EXPECT_EQ(shell.icon.has_value(), c.built);
  }
}

// With the store still closed, the stored keepRunning cannot be read, so start-up works with the
// defaults and shows no icon. upgrade_profile() is given the profile and not the shell, which is
// why the setting turns live without the icon appearing.
TEST_F(Setup, AProfileWaitingForItsUpgradeStartsWithAnEmptySlot) {
  fs::create_directories(folder());
  make_old_profile(database(), 11);
  make_database(database(), R"(INSERT INTO settings VALUES ('general', '{"keepRunning":true}'))");
  auto app = run();
  ASSERT_TRUE(app) << app.error().text;
  Profile& profile = *(*app)->profile;
  EXPECT_EQ(profile_needs_upgrade(profile).value(), true);
  EXPECT_EQ(profile.store().error().text, "The local profile needs an upgrade.");
  EXPECT_FALSE(profile.live_settings().get().keepRunning);
  EXPECT_FALSE(shell_.icon);

  ASSERT_TRUE(upgrade_profile(profile));
  EXPECT_EQ(profile_needs_upgrade(profile).value(), false);
  EXPECT_TRUE(profile.live_settings().get().keepRunning);
  EXPECT_FALSE(shell_.icon);  // the tray follows at the next settings save or start
}

// Unlike a version 11 profile, which start-up accepts and leaves waiting, a schema numbered 13 or
// a file that is no database ends it. The error carries the bare sentence, and
// setup_failure_text() puts the fixed prefix before it.
TEST_F(Setup, FailuresEndStartUpWithTheirText) {
  struct Row {
    const char* name;
    const char* sql;
    const char* text;
  };
  const Row rows[] = {
      {"foreign_schema", "PRAGMA user_version=13", "Unsupported database schema 13"},
      {"not_a_database", nullptr, "Could not access the local database"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a fresh folder, or it would find the database the previous one left.
    fs::remove_all(folder());
    fs::create_directories(folder());
    // A null `sql` marks the row whose file is plain text under the database's name.
    if (row.sql != nullptr) {
      make_database(database(), row.sql);
    } else {
      std::FILE* f = std::fopen(database().c_str(), "w");
      std::fputs("this is not an SQLite file, it only has the name of one", f);
      std::fclose(f);
    }
    auto app = run();
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().text, row.text);
    EXPECT_EQ(setup_failure_text(app.error()),
              std::string("Failed to setup app: error encountered during setup hook: ") + row.text);
  }
}

TEST_F(Setup, AFolderThatCannotBeMadeFailsTheRoutine) {
  fs::create_directories(home());
  std::FILE* f = std::fopen(folder().c_str(), "w");  // a file where the folder should be
  std::fclose(f);
  auto app = run();
  ASSERT_FALSE(app);
  // The expected text is taken from the standard error code, so it follows the platform's own
  // wording.
  EXPECT_EQ(app.error().text, std::make_error_code(std::errc::not_a_directory).message());
}

}  // namespace
}  // namespace kivo_desktop::testing
