// The whole program in a process of its own: how it ends.

#include "harness.hpp"
#include "tray_watcher.hpp"

#include "testing/session_bus.hpp"

#include <gtest/gtest.h>

namespace kivo_window_testing {
namespace {

std::map<std::string, std::string> own_profile(const std::string& name) {
  return {{"XDG_DATA_HOME", private_home() + "/child-" + name}};
}

TEST(ProcessEnd, TrayQuitEndsWithCodeZeroWhetherOrNotThePageAnswers) {
  struct Case {
    const char* scenario;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
  };
  // A page that ignores "quit-requested" is given its 3 seconds; one that answers with
  // `quit_app` ends the process at once.
  for (const Case& c : {Case{"quit-ignored", 2800ms, 4500ms}, Case{"quit-by-page", 0ms, 2000ms}}) {
    SCOPED_TRACE(c.scenario);
    const ChildRun run = run_child(c.scenario, 30s, own_profile(c.scenario));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_NE(run.out.find("ready\n"), std::string::npos) << run.out << run.err;
    EXPECT_GE(run.after_ready, c.at_least);
    EXPECT_LE(run.after_ready, c.at_most);
  }
}

TEST(ProcessEnd, FailingConfigurationBuildExits101WithOneLine) {
  const ChildRun run = run_child("config-fails", 20s, own_profile("config-fails"));
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.err, "kivo: creating the generated configuration failed: no memory left\n");
}

TEST(ProcessEnd, StartUpGoesOnWithoutATrayLibrary) {
  const ChildRun missing = run_child("tray-missing", 30s, own_profile("tray-missing"));
  EXPECT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_NE(missing.out.find("tray-missing=true\ntray-icon=false\n"), std::string::npos) << missing.out;
  EXPECT_NE(missing.err.find("kivo: the tray icon could not be shown: no tray library could be loaded"),
            std::string::npos)
      << missing.err;

  // With the library present and a tray host on the desktop the same profile shows the icon and
  // writes nothing about it.
  kivo_testing::PrivateSessionBus bus;
  FakeTrayWatcher watcher(bus.address(), true);
  ASSERT_TRUE(watcher.serving()) << watcher.failure();
  auto env = own_profile("tray-present");
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  const ChildRun present = run_child("tray-present", 30s, env);
  EXPECT_EQ(present.exit_code, 0) << present.err;
  EXPECT_NE(present.out.find("tray-missing=false\ntray-icon=true\n"), std::string::npos) << present.out;
  EXPECT_EQ(present.err.find("the tray icon could not be shown"), std::string::npos) << present.err;
}

TEST(ProcessEnd, ClosingWithKeepRunningHidesTheWindowOnlyWhileATrayShowsTheIcon) {
  struct Case {
    const char* tray;  // see the child "close-with-keep-running" (test_main.cpp)
    bool missing_at_start;
    bool hidden;
  };
  // The icon is built in every case; whether anything shows it is asked again at the close.
  for (const Case& c : {Case{"none", true, false}, Case{"host", false, true}, Case{"host-goes", false, false},
                        Case{"host-comes", true, true}}) {
    SCOPED_TRACE(c.tray);
    kivo_testing::PrivateSessionBus bus;
    auto env = own_profile(std::string("close-") + c.tray);
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    env["KIVO_TEST_TRAY"] = c.tray;
    const ChildRun run = run_child("close-with-keep-running", 40s, env);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(c.missing_at_start ? "tray-missing=true\n" : "tray-missing=false\n"), std::string::npos)
        << run.out;
    ASSERT_NE(run.out.find("closing\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.out.find("hidden\n") != std::string::npos, c.hidden) << run.out;
    EXPECT_EQ(run.err.find("kivo: the tray icon could not be shown: no status-notifier host on the session bus and "
                           "no system tray on the display\n") != std::string::npos,
              c.missing_at_start)
        << run.err;
  }
}

}  // namespace
}  // namespace kivo_window_testing
