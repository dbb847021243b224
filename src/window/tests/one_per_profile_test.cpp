// One kivo per profile: the whole program started twice on one profile, in processes of their
// own (the children "hold-profile", "another-start" and "restart" of test_main.cpp).

#include "harness.hpp"

#include "testing/session_bus.hpp"
#include "window/single_instance.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace kivo_window_testing {
namespace {

// One data folder and the marker file in it, handed to children through their environment. Tests
// need names of their own, since making a second Profile of the same name empties the first one's
// folder.
struct Profile {
  std::string data_home;
  std::string marker;

  explicit Profile(const std::string& name)
      : data_home(private_home() + "/one-per-profile-" + name), marker(data_home + "/running") {
    // Clears what an earlier run left; an old marker would make wait_running() answer at once with
    // the id of a process long gone.
    std::filesystem::remove_all(data_home);
    std::filesystem::create_directories(data_home);
  }

  [[nodiscard]] std::map<std::string, std::string> env(const std::string& bus) const {
    return {{"XDG_DATA_HOME", data_home}, {"KIVO_TEST_MARKER", marker}, {"DBUS_SESSION_BUS_ADDRESS", bus}};
  }

  // The process id "hold-profile" wrote once it ran; nothing after `limit`.
  [[nodiscard]] std::optional<pid_t> wait_running(std::chrono::seconds limit = 40s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream file(marker);
      int pid = 0;
      // A marker that is missing or still empty fails to parse, and the file is opened afresh 50
      // ms later.
      if (file >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
};

// The line end is part of the match, so a step whose name merely begins with `step` does not
// count.
bool passed(const ChildRun& run, std::string_view step) { return run.out.find("step: " + std::string(step) + "\n") != std::string::npos; }

TEST(OnePerProfile, ASecondStartBringsTheRunningWindowForwardAndEndsWithoutOpeningTheProfile) {
  kivo_testing::PrivateSessionBus bus;
  const Profile profile("forward");
  // run_child() returns only when the child has ended, so the holder runs from another thread. The
  // future is declared after `bus` and `profile`: if an assertion leaves the test early, its
  // destructor waits for the child while both still exist.
  auto first = std::async(std::launch::async, [&] { return run_child("hold-profile", 60s, profile.env(bus.address())); });
  ASSERT_TRUE(profile.wait_running()) << "the first start never ran";

  // A kivo of another data folder runs beside it.
  const Profile other("beside");
  // Both children are on the same bus, so only the data folder sets them apart.
  const ChildRun beside = run_child("another-start", 40s, other.env(bus.address()));
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_NE(beside.out.find("opened\n"), std::string::npos) << beside.out << beside.err;

  const ChildRun second = run_child("another-start", 20s, profile.env(bus.address()));
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_TRUE(passed(second, "toolkit ready")) << second.out;
  // Together with the step before, this places the end of the second start: after the toolkit is
  // ready, before any window or profile.
  EXPECT_FALSE(passed(second, "window created, page requested")) << second.out;
  EXPECT_FALSE(passed(second, "profile opened")) << second.out;
  EXPECT_EQ(second.err, "");

  const ChildRun held = first.get();
  // Zero also rules out that the holder was killed at its limit, which would give -1.
  EXPECT_EQ(held.exit_code, 0) << held.err;
  EXPECT_NE(held.out.find("brought forward\n"), std::string::npos) << held.out << held.err;
}

TEST(OnePerProfile, AHolderThatCannotBeReachedIsToldAndOneKilledLeavesNoHold) {
  // No session bus: the running kivo cannot be asked for its window.
  const Profile profile("unreachable");
  // The socket named here lies in the folder just emptied, so connecting to it fails.
  auto env = profile.env("unix:path=" + profile.data_home + "/no-bus");
  auto first = std::async(std::launch::async, [&] { return run_child("hold-profile", 60s, env); });
  const auto holder = profile.wait_running();
  ASSERT_TRUE(holder) << "the first start never ran";

  // A copy, because the first start's thread may still be reading `env` by reference, and the
  // third start must go without the setting.
  auto waiting = env;
  waiting["KIVO_TEST_PATIENCE_MS"] = "1000";
  const ChildRun second = run_child("another-start", 20s, waiting);
  EXPECT_EQ(second.exit_code, 101) << second.out << second.err;
  // Compared whole, so anything else on standard error fails the test too.
  EXPECT_EQ(second.err, std::string(kivo_desktop::window::already_running_sentence) + "\n");
  EXPECT_FALSE(passed(second, "window created, page requested")) << second.out;
  EXPECT_FALSE(passed(second, "profile opened")) << second.out;

  // Killed outright, the first leaves nothing that stops the next start.
  ASSERT_EQ(kill(*holder, SIGKILL), 0);
  // Waiting here also makes sure the killed process has ended before the third start.
  EXPECT_EQ(first.get().exit_code, -1);
  const ChildRun third = run_child("another-start", 40s, env);
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_NE(third.out.find("opened\n"), std::string::npos) << third.out << third.err;
}

TEST(OnePerProfile, ARestartedKivoHoldsItsProfileAgainAndLaterStartsReachIt) {
  kivo_testing::PrivateSessionBus bus;
  const Profile profile("restart");
  // The restart keeps the process's environment: the new image sees the mark the first one left.
  auto restarted = std::async(std::launch::async, [&] { return run_child("restart", 60s, profile.env(bus.address())); });
  ASSERT_TRUE(profile.wait_running()) << "the restarted program never ran";

  const ChildRun second = run_child("another-start", 20s, profile.env(bus.address()));
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_FALSE(passed(second, "profile opened")) << second.out;

  const ChildRun run = restarted.get();
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // One unbroken string, so the three lines must come in this order with nothing between: the
  // window was hidden before the second start brought it forward.
  EXPECT_NE(run.out.find("restarting\nhidden\nbrought forward\n"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace kivo_window_testing
