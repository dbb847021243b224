// The whole program in a process of its own: how it ends.

#include "harness.hpp"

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

  // With the library present the same profile shows the icon and writes nothing about it.
  const ChildRun present = run_child("tray-present", 30s, own_profile("tray-present"));
  EXPECT_EQ(present.exit_code, 0) << present.err;
  EXPECT_NE(present.out.find("tray-missing=false\ntray-icon=true\n"), std::string::npos) << present.out;
  EXPECT_EQ(present.err.find("the tray icon could not be shown"), std::string::npos) << present.err;
}

}  // namespace
}  // namespace kivo_window_testing
