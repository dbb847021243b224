// kivo started again while it runs on the same profile (a second click on the launcher): the
// running window comes forward, un-minimised and focused, and the second start ends at once,
// without a second connection to the server or a second copy of any line in the history. A
// kivo killed outright leaves nothing that stops the next start.

#include "../harness/desktop_window.hpp"
#include "../harness/ngircd_server.hpp"
#include "../harness/scenario_test.hpp"
#include "../harness/window_manager.hpp"
#include "../settings/settings_steps.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

extern char** environ;

namespace kivo_scenarios {
namespace {

// The program started as a launcher starts it (no automation), on the profile of `data_home`,
// its output in a file. Killed when the object goes, if it still runs.
class LauncherStart {
 public:
  explicit LauncherStart(const std::filesystem::path& data_home) : log_(data_home / "launcher-start.log") {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) environment.emplace_back(*e);
    environment.push_back("XDG_DATA_HOME=" + data_home.string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = KIVO_EXECUTABLE;
    char* argv[] = {program.data(), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw ScenarioFailure("the program could not be started again");
  }
  ~LauncherStart() {
    if (ended_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LauncherStart(const LauncherStart&) = delete;
  LauncherStart& operator=(const LauncherStart&) = delete;

  // Its exit code once it has ended; nothing while it still runs after `limit`.
  std::optional<int> wait_end(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      // A child's end gives no signal to wait on here: look again shortly.
      std::this_thread::sleep_for(25ms);
    }
    return code_;
  }
  [[nodiscard]] std::string output() const { return kivo_testing::read_file(log_); }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int code_ = -1;
};

// The nicknames the server lists in `channel`, as `person` asks for them now.
std::vector<std::string> members(ChatClient& person, const std::string& channel) {
  const std::size_t before = person.received().size();
  person.send("NAMES " + channel);
  person.sync();
  std::vector<std::string> nicknames;
  const auto& lines = person.received();
  for (std::size_t i = before; i < lines.size(); ++i) {
    if (lines[i].find(" 353 ") == std::string::npos) continue;
    std::istringstream names(lines[i].substr(lines[i].rfind(':') + 1));
    for (std::string name; names >> name;) nicknames.push_back(name.substr(name.find_first_not_of("@+")));
  }
  return nicknames;
}

TEST_F(PageScenario, ASecondStartShowsTheRunningWindowAndNeitherConnectsNorStoresAgain) {
  const std::string n = fresh_suffix();
  const std::string name = "Second start " + n;
  const std::string channel = "#twice" + n;
  const std::string nickname = "kivot" + n;
  NgircdServer ngircd;
  // The toolkit looks for a window manager when the program starts: it comes first.
  WindowManager manager;
  const std::string profile = "second-start-" + std::to_string(getpid()) + "-" + n;
  auto first = std::make_unique<ScenarioWindow>(profile);
  PageDriver& page = first->page();

  // A saved server that connects at every start and joins the channel.
  ChatClient bob(ngircd.port(), "bob" + n);
  bob.join(channel);
  const json::value id = first->invoke(
      "add_server", {{"server", {{"name", name}, {"host", "127.0.0.1"}, {"port", ngircd.port()}, {"nickname", nickname},
                                 {"tls", false}, {"autoconnect", true}}},
                     {"details", {{"username", "kivo"}, {"realname", "Kivo"}, {"autojoin", json::array{json::value(channel)}}}}});
  // The page connects the servers that connect at start once it has loaded: it may have done so
  // already, after the server was added.
  try {
    first->invoke("connect_server", {{"id", id}, {"auth", nullptr}, {"useSaved", false}, {"serverPassword", nullptr},
                                     {"useSavedServerPassword", false}, {"useClientCertificate", false}});
  } catch (const ScenarioFailure& failure) {
    if (std::string_view(failure.what()).find("already connecting or connected") == std::string_view::npos) throw;
  }
  bob.wait_for_member(channel, nickname);
  page.reload();
  page.wait_for(button(name).inside(role("navigation")));

  const pid_t program = first->program_pid();
  ASSERT_TRUE(eventually([&] { return desktop_window_state(program).managed && desktop_window_shown(program); }))
      << "the window manager did not take the window";
  // Minimised from the task bar: a click on the page's own button may not be answered by the
  // driver once the window is off the screen.
  minimise_desktop_window(program);
  ASSERT_TRUE(eventually([&] { return desktop_window_state(program).minimised && !desktop_window_shown(program); }));

  // Started again: it ends at once, and the running window is back, focused.
  LauncherStart again(ScenarioWindow::data_home_for(profile));
  EXPECT_EQ(again.wait_end(20s), std::optional<int>(0)) << again.output();
  EXPECT_TRUE(eventually([&] {
    const DesktopState state = desktop_window_state(program);
    return !state.minimised && state.active && state.focused && desktop_window_shown(program);
  })) << "the running window did not come forward";

  // One connection at the server, and each line the channel gets stored once.
  const auto listed = members(bob, channel);
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const std::string& m) { return m.rfind(nickname, 0) == 0; }), 1)
      << testing::PrintToString(listed);
  bob.say_many(channel, 20, [](std::size_t i) { return "said once, line " + std::to_string(i + 1); });
  ASSERT_TRUE(first->wait_stored(id.as_int64(), channel, 20));
  // A second copy would come right behind the first: give it the moment it would take.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(first->stored_lines(id.as_int64(), channel).size(), 20U);

  // Killed outright, the running kivo leaves nothing that stops the next start: its profile opens
  // and the server connects again at start.
  ASSERT_EQ(kill(program, SIGKILL), 0);
  first.reset();
  ScenarioWindow after(profile);
  after.page().wait_for(button(name).inside(role("navigation")));
  bob.wait_for_member(channel, nickname);
  EXPECT_EQ(after.stored_lines(id.as_int64(), channel).size(), 20U);
}

}  // namespace
}  // namespace kivo_scenarios
