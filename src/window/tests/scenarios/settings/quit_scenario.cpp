// Closing the window: with "keep running" on and a tray on the desktop it hides to the tray and
// the program stays; with it off, or with no tray to show the icon, the program quits with exit
// code 0; and the tray menu's "Quit kivo" quits. Each runs its own window, which keeps its
// program's exit code. The desktop here has no tray of its own: where one is wanted, a stand-in
// status-notifier watcher with a host registered takes the session bus.

#include "../harness/desktop_window.hpp"
#include "../harness/scenario_test.hpp"
#include "settings_steps.hpp"

#include "../../tray_watcher.hpp"

#include <signal.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace kivo_scenarios {
namespace {

// What a command prints on its standard output. Each command gets 20 s, so a program that stopped
// answering on the bus fails the scenario instead of holding it.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(("timeout -k 2 20 " + command).c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  return out;
}

// Clicks the tray menu's item `label` the way a tray host does: over the session bus, through the
// menu the program's indicator exports.
void click_tray_item(pid_t program, const std::string& label) {
  const std::string bus = "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus ";
  const std::string names = output_of(bus + "--method org.freedesktop.DBus.ListNames");
  const std::regex unique(R"(':1\.\d+')");
  std::string owner;
  for (auto it = std::sregex_iterator(names.begin(), names.end(), unique); it != std::sregex_iterator() && owner.empty(); ++it) {
    const std::string name = it->str().substr(1, it->str().size() - 2);
    const std::string pid = output_of(bus + "--method org.freedesktop.DBus.GetConnectionUnixProcessID " + name);
    if (pid.find("(uint32 " + std::to_string(program) + ",)") != std::string::npos) owner = name;
  }
  if (owner.empty()) throw ScenarioFailure("the program has no connection on the session bus");
  const std::string tree = output_of("gdbus introspect --session --dest " + owner + " --object-path / --recurse");
  std::smatch menu;
  if (!std::regex_search(tree, menu, std::regex(R"(node (/\S*/Menu) )")))
    throw ScenarioFailure("the program exports no tray menu: " + tree.substr(0, 400));
  const std::string path = menu[1];
  const std::string layout = output_of("gdbus call --session --dest " + owner + " --object-path " + path +
                                       " --method com.canonical.dbusmenu.GetLayout 0 '@i -1' '@as []' 2>&1");
  std::smatch item;
  if (!std::regex_search(layout, item, std::regex(R"(<\((\d+), \{[^}]*'label': <')" + label + "'>")))
    throw ScenarioFailure("the tray menu has no \"" + label + "\": " + layout.substr(0, 400));
  output_of("gdbus call --session --dest " + owner + " --object-path " + path + " --method com.canonical.dbusmenu.Event " +
            item[1].str() + " clicked '<int32 0>' 0");
}

std::string session_bus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr) throw ScenarioFailure("this scenario needs a session bus of its own");
  return bus;
}

// A tray host on the session bus the program uses, for as long as the object lives.
class StandInTray {
 public:
  StandInTray() : watcher_(session_bus(), true) {
    if (!watcher_.serving()) throw ScenarioFailure("no stand-in tray: " + watcher_.failure());
  }

 private:
  kivo_window_testing::FakeTrayWatcher watcher_;
};

const char* const tray_missing_text = "The tray icon could not be shown, so closing the window quits kivo.";

// Turns "keep running" on in Settings › General, as a person does; the settings stay open.
void turn_keep_running_on(PageDriver& page) {
  open_settings_page(page, "General");
  const Locator keep = role("switch", "Keep running in the tray when the window is closed");
  page.click(keep);
  page.wait_checked(keep, true);
}

TEST_F(PageScenario, ClosingTheWindowQuitsWhenNotKeptRunning) {
  static int run = 0;
  ScenarioWindow window("close-" + std::to_string(++run), KeepExitCode{});
  window.page().wait_for(heading("kivo"));
  const pid_t program = window.program_pid();
  ASSERT_TRUE(eventually([&] { return desktop_window_shown(program); }));

  ask_desktop_window_to_close(program);
  EXPECT_EQ(window.wait_exit(), std::optional<int>(0)) << "the program did not end, or not with 0";
}

TEST_F(PageScenario, ClosingTheWindowHidesItToTheTrayAndTheTrayMenuQuits) {
  static int run = 0;
  const StandInTray tray;
  ScenarioWindow window("tray-" + std::to_string(++run), KeepExitCode{});
  PageDriver& page = window.page();

  turn_keep_running_on(page);
  EXPECT_FALSE(window.invoke("general_settings").at("trayMissing").as_bool());
  EXPECT_FALSE(page.shows(text(tray_missing_text)));
  close_settings(page);

  const pid_t program = window.program_pid();
  ASSERT_TRUE(eventually([&] { return desktop_window_shown(program); }));
  ask_desktop_window_to_close(program);
  ASSERT_TRUE(eventually([&] { return !desktop_window_shown(program); })) << "the window stayed on screen";
  // Still running, and still answering.
  EXPECT_EQ(kill(program, 0), 0);
  EXPECT_EQ(window.wait_exit(0ms), std::nullopt);
  EXPECT_TRUE(window.invoke("about").is_object());

  click_tray_item(program, "Quit kivo");
  EXPECT_EQ(window.wait_exit(), std::optional<int>(0)) << "the program did not end, or not with 0";
}

TEST_F(PageScenario, ClosingTheWindowQuitsWhenNoTrayShowsTheIcon) {
  static int run = 0;
  ScenarioWindow window("no-tray-" + std::to_string(++run), KeepExitCode{});
  PageDriver& page = window.page();

  // The icon is built, but nothing on this desktop shows it: the page says what a close will do.
  turn_keep_running_on(page);
  page.wait_for(text(tray_missing_text));
  close_settings(page);

  const pid_t program = window.program_pid();
  ASSERT_TRUE(eventually([&] { return desktop_window_shown(program); }));
  ask_desktop_window_to_close(program);
  EXPECT_EQ(window.wait_exit(), std::optional<int>(0)) << "the program did not end, or not with 0";
}

}  // namespace
}  // namespace kivo_scenarios
