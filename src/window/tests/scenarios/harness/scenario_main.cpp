// The page scenarios' entry. The binary runs inside a session bus of its own with an unlocked
// gnome-keyring on it (it starts itself again under dbus-run-session), with HOME and the XDG
// folders in a private folder, and one X server for all its scenarios. The shared window and the
// IRC server end with the last scenario.

#include "../../display.hpp"
#include "../measures/arrival_measure.hpp"
#include "../measures/flood_measure.hpp"
#include "../measures/idle_measure.hpp"
#include "irc_server.hpp"
#include "../measures/memory_measure.hpp"
#include "../measures/paint_measure.hpp"
#include "../measures/reading_measure.hpp"
#include "../measures/members_measure.hpp"
#include "../measures/traffic_measure.hpp"
#include "scenario_output.hpp"
#include "scenario_window.hpp"

#include "testing/daemon.hpp"
#include "testing/session_bus.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* bus_marker = "KIVO_SCENARIO_BUS";
constexpr const char* home_marker = "KIVO_SCENARIO_HOME";

std::string make_private_home() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/kivo-scenarios-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("kivo_page_scenarios: mkdtemp");
    std::exit(1);
  }
  for (const char* sub : {"data", "config", "cache", "runtime"}) std::filesystem::create_directories(pattern + "/" + sub);
  std::filesystem::permissions(pattern + "/runtime", std::filesystem::perms::owner_all);
  return pattern;
}

void use_home(const std::string& home) {
  setenv(home_marker, home.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

// Starts this binary again inside a private session bus with the keyring unlocked on it. Returns
// only when that cannot be done (the scenarios then run on whatever bus there is).
void restart_on_private_bus(int argc, char** argv) {
  if (!kivo_testing::find_program("dbus-run-session") || !kivo_testing::find_program("gnome-keyring-daemon")) {
    std::fprintf(stderr, "kivo_page_scenarios: dbus-run-session or gnome-keyring-daemon is missing; "
                         "running without a private secret service\n");
    return;
  }
  setenv(bus_marker, "1", 1);
  // A bus with no service folders: nothing starts on demand (the accessibility bus the web
  // engine asks for stays away); the keyring is started by hand.
  const std::string config = std::string(std::getenv(home_marker)) + "/session-bus.conf";
  std::ofstream(config) << kivo_testing::bare_session_bus_config(std::getenv(home_marker));
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {"dbus-run-session", "--config-file=" + config, "--", "sh", "-c",
                                   "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$@\"",
                                   "sh", self};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  std::fflush(nullptr);
  execvp("dbus-run-session", pointers.data());
  std::perror("kivo_page_scenarios: dbus-run-session");
}

class SharedWindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(display_.start()) << "Xvfb could not be started"; }
  void TearDown() override {
    kivo_scenarios::ScenarioWindow::end_shared();
    kivo_scenarios::IrcServer::end_shared();
    display_.stop();
  }

 private:
  kivo_window_testing::VirtualDisplay display_;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(bus_marker) == nullptr) {
    use_home(make_private_home());
    restart_on_private_bus(argc, argv);
  }
  const char* home = std::getenv(home_marker);
  if (home == nullptr) use_home(make_private_home());
  const std::string private_home = std::getenv(home_marker);

  // Each measure prints its figures; one that fails throws (the void ones) or answers non-zero.
  const auto as_code = [](void (*run)()) { return [run] { run(); return 0; }; };
  const std::pair<const char*, std::function<int()>> measures[] = {
      {"--measure-arrival", as_code(kivo_scenarios::measure_arrival)},
      {"--measure-memory", as_code(kivo_scenarios::measure_memory)},
      {"--measure-growth", as_code(kivo_scenarios::measure_growth)},
      {"--measure-idle", as_code(kivo_scenarios::measure_idle)},
      {"--measure-flood", kivo_scenarios::measure_flood},
      {"--measure-log", kivo_scenarios::measure_log},
      {"--measure-members", kivo_scenarios::measure_members},
      {"--measure-paint", kivo_scenarios::measure_paint},
      {"--measure-burst", kivo_scenarios::measure_burst},
      {"--measure-channels", kivo_scenarios::measure_channels},
      {"--measure-opening", kivo_scenarios::measure_opening},
      {"--measure-reading", kivo_scenarios::measure_reading},
      {"--measure-long-read", kivo_scenarios::measure_long_read}};
  std::function<int()> measure;
  for (const auto& entry : measures)
    if (argc >= 2 && std::strcmp(argv[1], entry.first) == 0) measure = entry.second;
  if (measure) {
    // The program runs as outside automation, and its answers carry the shell's stamps for the
    // measures' breakdowns.
    setenv("KIVO_MEASURE", "1", 1);
    kivo_window_testing::VirtualDisplay display;
    int code = 1;
    if (display.start()) {
      try {
        code = measure();
        kivo_scenarios::ScenarioWindow::end_shared();
        kivo_scenarios::IrcServer::end_shared();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "measure: %s\n", e.what());
        code = 1;
      }
    }
    display.stop();
    std::error_code ignored;
    std::filesystem::remove_all(private_home, ignored);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new kivo_scenarios::FailurePictures);
  ::testing::AddGlobalTestEnvironment(new SharedWindowEnvironment);
  const int code = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(private_home, ignored);
  std::fflush(nullptr);
  // The web engine's helper threads may still run: end without running static destructors.
  std::_Exit(code);
}
