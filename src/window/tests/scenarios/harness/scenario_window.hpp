#pragma once
// The real program as a person runs it: `kivo --automation` started by WebKitWebDriver on the
// binary's X server, with a profile of its own (a fresh XDG data folder), the secret service on
// the binary's private session bus, and the page loaded. The scenarios of the binary share one
// window (`shared()`); a scenario that needs a clean profile makes its own.

#include "page_driver.hpp"
#include "webdriver_session.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo_scenarios {

// A server entry as the page's server form would save it, on loopback, plain TCP.
struct ServerEntry {
  std::string name;
  std::uint16_t port = 0;
  std::string nickname;
  std::vector<std::string> autojoin;
};

// One stored history row, read from the profile itself.
struct StoredLine {
  std::int64_t id = 0;
  std::string sender;
  std::string text;
};

// While it lives, the page's web process is stopped (SIGSTOP): the page reads nothing and runs
// no script, while the back end keeps taking events. It resumes the process when it goes.
class FrozenPage {
 public:
  explicit FrozenPage(std::vector<pid_t> processes);
  ~FrozenPage();
  FrozenPage(const FrozenPage&) = delete;
  FrozenPage& operator=(const FrozenPage&) = delete;

 private:
  std::vector<pid_t> processes_;
};

// Asks a window to keep its program's exit code (see ScenarioWindow::wait_exit).
struct KeepExitCode {};

class ScenarioWindow {
 public:
  // Starts the program on the profile named `profile` (fresh the first time; a window made again
  // with the same name is the program started again on what the last one left) and opens the
  // page. `program` may be another copy of the real one (an installed image, say). Going, the
  // window quits the program.
  explicit ScenarioWindow(const std::string& profile, const std::string& program = KIVO_EXECUTABLE);
  // The same, with the program run by a shell that writes its exit code down when it ends.
  ScenarioWindow(const std::string& profile, KeepExitCode);
  ~ScenarioWindow();

  // The data folder the window named `profile` gives its program; a scenario may lay files in it
  // (an older profile, say) before it starts the window.
  [[nodiscard]] static std::filesystem::path data_home_for(const std::string& profile);
  // The program's own folder in a data folder: where it keeps its profile and backups.
  [[nodiscard]] static std::filesystem::path program_folder(const std::filesystem::path& data_home);

  // The window the scenarios share, started on first use; `end_shared` closes it.
  static ScenarioWindow& shared();
  static void end_shared();
  // Whether the shared window has been started (and not ended).
  static bool shared_started();
  // The window the last scenario used (for the picture taken at a failure); null when none.
  static ScenarioWindow* current();

  PageDriver& page() { return *page_; }
  WebDriverSession& driver() { return *driver_; }

  // Calls a back-end command through the page's bridge, as the page's own code does; answers its
  // JSON answer. A command that fails throws its sentence.
  json::value invoke(std::string_view command, json::object args = {});
  // Saves `entry` with add_server and connects it with connect_server; answers the server's id.
  // A server of the same name that an earlier run of a scenario left in the shared window is
  // removed first, so that a scenario run again in one process finds its nickname free.
  // Nothing on the page starts following it until the page starts again (`page().reload()`).
  std::int64_t connect(const ServerEntry& entry);

  // The profile database of this window's program.
  [[nodiscard]] std::filesystem::path profile_database() const;
  // The stored lines of one conversation, oldest first, read from the profile.
  [[nodiscard]] std::vector<StoredLine> stored_lines(std::int64_t server_id, const std::string& buffer) const;
  // How many lines of any conversation of the server the profile holds.
  [[nodiscard]] std::size_t stored_count(std::int64_t server_id) const;
  // Waits until the profile holds at least `count` lines of the conversation; false after `limit`.
  [[nodiscard]] bool wait_stored(std::int64_t server_id, const std::string& buffer, std::size_t count,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Writes one history row into the profile, as an earlier session would have saved it:
  // `buffer` as the store keys it (folded), `created_at` in seconds since the epoch. Answers its id.
  std::int64_t store_line(std::int64_t server_id, const std::string& buffer, const std::string& sender,
                          const std::string& text, std::int64_t created_at) const;

  // The program's own process (below the driver); throws ScenarioFailure when it is gone.
  [[nodiscard]] pid_t program_pid() const;
  // The program's exit code once it has ended, or nothing when it still runs after `limit` (0: is
  // it still running now?). Only for a window made with KeepExitCode.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Stops the page's web process until the answer goes.
  [[nodiscard]] std::unique_ptr<FrozenPage> freeze_page();
  // The program's processes (kivo and the engine's processes it started), with their short
  // names, the program first.
  [[nodiscard]] std::vector<std::pair<pid_t, std::string>> program_processes() const;
  // The page's web processes (for their memory, or to stop them).
  [[nodiscard]] std::vector<pid_t> page_processes();

 private:
  void start(const std::string& program, const std::vector<std::string>& args);

  std::filesystem::path data_home_;
  std::filesystem::path exit_file_;
  std::unique_ptr<WebDriverSession> driver_;
  std::unique_ptr<PageDriver> page_;
};

}  // namespace kivo_scenarios
