/*
 * Runs the program under a WebDriver session on a profile folder of its own, and reaches it from
 * three sides: commands invoked in the page, the profile's SQLite database, and the processes
 * found below the driver in /proc. A start sets the data folder in the environment before it
 * creates the driver, and the destructor waits for the program to end so that the profile is free
 * again. One window can be shared between scenarios; a separate pointer tells which window a
 * failure's picture is taken of.
 */
#include "scenario_window.hpp"

#include "process_stat.hpp"
#include "scenario_output.hpp"

#include <boost/json/serialize.hpp>

#include <signal.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace kivo_scenarios {
namespace {

// Empty until shared() fills it and again after end_shared(), so a later shared() starts a new
// window.
std::unique_ptr<ScenarioWindow>& shared_slot() {
  static std::unique_ptr<ScenarioWindow> window;
  return window;
}
// Does not own the window: start() and shared() set it, and the destructor clears it if it still
// points to the window being destroyed.
ScenarioWindow* current_window = nullptr;

// Every process below `root` whose short name starts with `prefix`.
std::vector<pid_t> descendants_named(pid_t root, std::string_view prefix) {
  // One reading of each process's parent and name. A process that ends before its stat is read
  // gets parent -1 and an empty name, so the walk below passes it over.
  std::map<pid_t, std::pair<pid_t, std::string>> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto stat = process_stat(pid);
    processes[pid] = {stat.parent, stat.name};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : processes) {
    // Climbs from the parent, so `root` itself is not a match. With root 100, its child 120 and
    // that one's child 130, the walk for 130 goes 120, then 100, and stops there. It gives up at
    // process 1 or at a parent missing from the reading. The map's order makes the result ascend
    // by pid.
    for (pid_t up = info.first; up > 1; up = processes.count(up) ? processes[up].first : -1) {
      if (up != root) continue;
      if (info.second.rfind(prefix, 0) == 0) found.push_back(pid);
      break;
    }
  }
  return found;
}

}  // namespace

FrozenPage::FrozenPage(std::vector<pid_t> processes) : processes_(std::move(processes)) {
  // SIGSTOP cannot be caught or ignored, so the processes stand still until the destructor
  // continues the same pids.
  for (const pid_t pid : processes_) kill(pid, SIGSTOP);
}

FrozenPage::~FrozenPage() {
  for (const pid_t pid : processes_) kill(pid, SIGCONT);
}

ScenarioWindow::ScenarioWindow(const std::string& profile, const std::string& program)
    : data_home_(data_home_for(profile)) {
  start(program, {"--automation"});
}

ScenarioWindow::ScenarioWindow(const std::string& profile, KeepExitCode)
    : data_home_(data_home_for(profile)), exit_file_(data_home_ / "exit-code") {
  std::filesystem::create_directories(data_home_);
  // A code left by an earlier run on this profile would otherwise be taken by wait_exit() for this
  // run's.
  std::filesystem::remove(exit_file_);
  // The second "sh" fills $0, which makes the program $1 and the exit file $2; as quoted
  // arguments, paths with spaces stay whole. The shell stands between driver and program, which
  // program_pid() copes with because it searches all levels below the driver.
  start("/bin/sh", {"-c", "\"$1\" --automation; echo $? > \"$2\"", "sh", KIVO_EXECUTABLE, exit_file_.string()});
}

void ScenarioWindow::start(const std::string& program, const std::vector<std::string>& args) {
  // The driver starts the program with this process's environment: a data folder of its own
  // gives it a profile of its own.
  std::filesystem::create_directories(data_home_);
  setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  driver_ = std::make_unique<WebDriverSession>(program, args);
  page_ = std::make_unique<PageDriver>(*driver_, output_folder());
  // Kept for the catch below: when a constructor throws, its destructor does not run, so nothing
  // else would take the dead window out of `current_window`.
  ScenarioWindow* const before = current_window;
  current_window = this;
  try {
    page_->open();
  } catch (...) {
    // A window whose page never opened is not made: the failure's picture must not reach for it.
    current_window = before;
    throw;
  }
}

std::optional<int> ScenarioWindow::wait_exit(std::chrono::milliseconds limit) const {
  if (exit_file_.empty()) throw ScenarioFailure("this window does not keep its program's exit code");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream file(exit_file_);
    std::string line;
    // good() is false when the line ended at the end of the file instead of at a newline, so a
    // half-written "13" of "139" is not accepted. A program ended by a signal shows as 128 plus
    // its number: 137 for SIGKILL.
    if (std::getline(file, line) && !line.empty() && file.good()) return std::stoi(line);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    // The shell writes the file when the program has ended; there is nothing to wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

ScenarioWindow::~ScenarioWindow() {
  if (current_window == this) current_window = nullptr;
  pid_t program = -1;
  try {
    // Must come before the driver is let go, since the search starts from the driver's pid.
    if (driver_) program = program_pid();
  } catch (const ScenarioFailure&) {
    // Gone already.
  }
  // The page works through a reference to the driver, so it goes first.
  page_.reset();
  driver_.reset();
  // The program holds its profile until it has ended, and a start on that profile meanwhile only
  // brings its window forward: the next window on the profile waits for it to end, and one that
  // outlives its driver is ended here.
  if (program <= 0) return;
  // Answers whether the program ended within the limit. One that has ended but is not yet reaped
  // counts as gone.
  const auto gone = [program](std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const ProcessStat stat = process_stat(program);
      if (!stat.found || stat.ended) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      // An unrelated process's end gives no signal to wait on: look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  };
  // Ten seconds to end by itself, then a kill and up to five more: destroying a window can block
  // for about fifteen seconds.
  if (gone(std::chrono::seconds(10))) return;
  kill(program, SIGKILL);
  (void)gone(std::chrono::seconds(5));
}

// HOME=/tmp/h and the profile "shared" give /tmp/h/profile-shared; the same name leads to the same
// folder, and so to the same stored data.
std::filesystem::path ScenarioWindow::data_home_for(const std::string& profile) {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ("profile-" + profile);
}

std::filesystem::path ScenarioWindow::program_folder(const std::filesystem::path& data_home) {
  // The program's identifier names its folder.
  return data_home / "xx.kivo.client";
}

ScenarioWindow& ScenarioWindow::shared() {
  auto& slot = shared_slot();
  // KIVO_SCENARIO_PROGRAM runs the shared window on another build of the program: a measure run
  // against an earlier copy gives the figures to compare with.
  const char* other = std::getenv("KIVO_SCENARIO_PROGRAM");
  // The variable counts just when the window is started; an empty value is the same as none.
  if (!slot) slot = std::make_unique<ScenarioWindow>("shared", other != nullptr && *other != '\0' ? other : KIVO_EXECUTABLE);
  // Takes the place back from a window a scenario made for itself in the meantime.
  current_window = slot.get();
  return *slot;
}

// Runs the window's destructor, so it waits for the program to end; without a shared window it
// does nothing.
void ScenarioWindow::end_shared() { shared_slot().reset(); }

bool ScenarioWindow::shared_started() { return shared_slot() != nullptr; }

ScenarioWindow* ScenarioWindow::current() { return current_window; }

// Runs a command of the program through the page and waits for its promise. A rejection, or any
// answer without "ok", becomes a ScenarioFailure that quotes the answer.
json::value ScenarioWindow::invoke(std::string_view command, json::object args) {
  const json::value answer = driver_->execute_async(
      "const [name, args, done] = arguments;"
      "window.__kivo.invoke(name, args).then((v) => done({ ok: v ?? null }), (e) => done({ failed: String(e) }));",
      {json::value(command), std::move(args)});
  if (const auto* o = answer.if_object(); o != nullptr && o->contains("ok")) return o->at("ok");
  throw ScenarioFailure(std::string(command) + " failed: " + json::serialize(answer));
}

std::int64_t ScenarioWindow::connect(const ServerEntry& entry) {
  // Servers of the same name from earlier runs are removed with their history, so the new one
  // starts with no stored lines of theirs.
  const json::value servers = invoke("list_servers");
  for (const auto& server : servers.as_array()) {
    const auto& fields = server.as_object();
    if (fields.at("name").as_string() != entry.name) continue;
    invoke("remove_server", {{"id", fields.at("id")}, {"keepHistory", false}, {"confirmed", true}});
  }
  json::array autojoin;
  for (const auto& channel : entry.autojoin) autojoin.emplace_back(channel);
  // Added without autoconnect, so the connection begins at the explicit connect_server below, once
  // the id is known.
  const json::value id = invoke(
      "add_server", {{"server",
                      {{"name", entry.name}, {"host", "127.0.0.1"}, {"port", entry.port}, {"nickname", entry.nickname},
                       {"tls", false}, {"autoconnect", false}}},
                     {"details", {{"username", "kivo"}, {"realname", "Kivo"}, {"autojoin", std::move(autojoin)}}}});
  if (!id.is_int64()) throw ScenarioFailure("add_server answered " + json::serialize(id));
  invoke("connect_server", {{"id", id},
                            {"auth", nullptr},
                            {"useSaved", false},
                            {"serverPassword", nullptr},
                            {"useSavedServerPassword", false},
                            {"useClientCertificate", false}});
  // The server may still be registering at this point; a caller that needs it ready has to wait
  // for that itself.
  return id.as_int64();
}

std::filesystem::path ScenarioWindow::profile_database() const {
  // The program keeps its profile in a folder named after its identifier.
  for (const auto& entry : std::filesystem::directory_iterator(data_home_))
    if (std::filesystem::exists(entry.path() / "profile.db")) return entry.path() / "profile.db";
  throw ScenarioFailure("the program made no profile under " + data_home_.string());
}

// The buffer name matches without regard to ASCII case, so "#Story" finds "#story"; lines with the
// same time are ordered by id. A database that cannot be opened or queried gives an empty list,
// while a missing profile throws.
std::vector<StoredLine> ScenarioWindow::stored_lines(std::int64_t server_id, const std::string& buffer) const {
  std::vector<StoredLine> lines;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(profile_database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must be closed too;
    // closing null does nothing.
    sqlite3_close(db);
    return lines;
  }
  // Waits up to two seconds for a lock the program holds instead of failing at once.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT id, sender, text FROM messages WHERE server_id = ?1 AND lower(buffer) = lower(?2) "
                         "ORDER BY created_at, id",
                         -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(statement, 1, server_id);
    sqlite3_bind_text(statement, 2, buffer.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW)
      lines.push_back(StoredLine{sqlite3_column_int64(statement, 0),
                                 reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                                 reinterpret_cast<const char*>(sqlite3_column_text(statement, 2))});
  }
  // The statement goes before the connection: sqlite3_close refuses while one is still open.
  // Finalizing null is harmless, which covers a failed prepare.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return lines;
}

// Counts over all buffers of the server. Zero can also mean that the database could not be read.
std::size_t ScenarioWindow::stored_count(std::int64_t server_id) const {
  std::size_t count = 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(profile_database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM messages WHERE server_id = ?1", -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(statement, 1, server_id);
      if (sqlite3_step(statement) == SQLITE_ROW) count = static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

bool ScenarioWindow::wait_stored(std::int64_t server_id, const std::string& buffer, std::size_t count,
                                 std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // More lines than asked for also satisfy the wait, and the first look happens even with a
    // limit of zero.
    if (stored_lines(server_id, buffer).size() >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The profile gives no signal when a burst is committed: look again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Writes straight into the database, past the running program, and answers the new row's id.
std::int64_t ScenarioWindow::store_line(std::int64_t server_id, const std::string& buffer, const std::string& sender,
                                        const std::string& text, std::int64_t created_at) const {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(profile_database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw ScenarioFailure("the profile could not be opened to store a line");
  }
  // The program may hold the write lock for a moment.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  std::int64_t id = 0;
  if (sqlite3_prepare_v2(db, "INSERT INTO messages (server_id, buffer, sender, text, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                         -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(statement, 1, server_id);
    sqlite3_bind_text(statement, 2, buffer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 4, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 5, created_at);
    if (sqlite3_step(statement) == SQLITE_DONE) id = sqlite3_last_insert_rowid(db);
  }
  // The message belongs to the connection, so it is copied before the connection closes.
  const std::string error = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  // `id` leaves 0 only after a completed insert, so 0 stands for a failed prepare or step alike.
  if (id == 0) throw ScenarioFailure("storing a line in the profile failed: " + error);
  return id;
}

pid_t ScenarioWindow::program_pid() const {
  const auto found = descendants_named(driver_->driver_pid(), "kivo");
  if (found.empty()) throw ScenarioFailure("the program's process was not found below the driver");
  // The lowest pid, should several processes match.
  return found.front();
}

std::vector<pid_t> ScenarioWindow::page_processes() {
  // Linux cuts a process's short name to 15 characters, so the full "WebKitWebProcess" would match
  // nothing.
  auto processes = descendants_named(driver_->driver_pid(), "WebKitWebProces");
  if (processes.empty()) throw ScenarioFailure("the page's web process was not found below the driver");
  return processes;
}

std::vector<std::pair<pid_t, std::string>> ScenarioWindow::program_processes() const {
  std::vector<std::pair<pid_t, std::string>> out;
  for (const char* prefix : {"kivo", "WebKitWebProces", "WebKitNetworkPr"}) {
    // The name is read afresh here, so a process that ended since the search is listed with an
    // empty one.
    for (const pid_t pid : descendants_named(driver_->driver_pid(), prefix)) out.emplace_back(pid, process_stat(pid).name);
  }
  return out;
}

// The page stays stopped as long as the returned object lives; invoke() needs the page's script
// and gets no answer until then.
std::unique_ptr<FrozenPage> ScenarioWindow::freeze_page() { return std::make_unique<FrozenPage>(page_processes()); }

}  // namespace kivo_scenarios
