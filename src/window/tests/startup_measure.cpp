/*
 * Measures how long the program takes from process start to a usable window, split between a
 * parent and a child process. For each run the parent empties the profile, fills it if asked,
 * notes the time and starts the child with that time in its environment. The child runs the real
 * window, collects steps from its callbacks, the served files and a watcher thread in one shared
 * timeline, then asks the page for its own steps. It prints them all as tab-separated lines and
 * quits. The parent parses those lines and prints a table with one column per run.
 */
#include "startup_measure.hpp"

#include "harness.hpp"

#include "profile/data_dir.hpp"
#include "servers/store/database.hpp"
#include "testing/daemon.hpp"
#include "testing/session_bus.hpp"
#include "window/run.hpp"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace kivo_window_testing {

namespace {

using namespace kivo_desktop;
using namespace kivo_desktop::window;
using Clock = std::chrono::system_clock;

// Written by the parent just before it starts the child, so the figures include the launch of the
// process itself. The child ends with 2 when it is missing.
constexpr const char* started_variable = "KIVO_MEASURE_STARTED_AT";  // microseconds since the epoch
constexpr const char* groups_variable = "KIVO_MEASURE_SERVERS";      // server groups the sidebar must show

// Times are compared across the parent, the child and the page, so they all have to count from the
// same epoch. The page's performance.timeOrigin is also in milliseconds since that epoch.
double epoch_ms(Clock::time_point at) {
  return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

// --- The child -------------------------------------------------------------------------------

// The steps reached so far, as milliseconds since the epoch; written from the GUI thread and
// from the watcher of the engine's processes.
class Timeline {
 public:
  // The default time is taken at the call, before the lock, so waiting for the other thread does
  // not move a step later.
  void record(std::string step, Clock::time_point at = Clock::now()) {
    const std::scoped_lock lock(mutex_);
    for (const auto& [name, _] : steps_) {
      if (name == step) return;  // the first time counts
    }
    steps_.emplace_back(std::move(step), epoch_ms(at));
  }
  // The lines "step<TAB>ms since `origin`".
  std::string lines(double origin) {
    // The lines come in the order of recording, which need not be the order of time: "window
    // created" is recorded last of all but happened early. The parent sorts them.
    const std::scoped_lock lock(mutex_);
    std::string out;
    char number[32];
    for (const auto& [name, at] : steps_) {
      std::snprintf(number, sizeof number, "%.1f", at - origin);
      out.append(name).append("\t").append(number).append("\n");
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, double>> steps_;
};

Timeline& timeline() {
  static Timeline line;
  return line;
}

// A steady time has no fixed relation to the epoch, so its distance from now is carried over: a
// point 250 ms ago on the steady clock becomes the wall clock's now minus 250 ms.
Clock::time_point from_steady(std::chrono::steady_clock::time_point at) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(at - std::chrono::steady_clock::now());
}

// The page's files as the program serves them, with the time the first of each kind went out.
class TimedAssets final : public AssetSource {
 public:
  explicit TimedAssets(std::shared_ptr<const AssetSource> inner) : inner_(std::move(inner)) {}
  // The step is noted after the inner lookup, so the time the lookup took is included. The path
  // alone decides which step it is, and later files of the same kind change nothing because the
  // timeline keeps the first.
  [[nodiscard]] std::optional<ServedAsset> find(std::string_view path) const override {
    auto asset = inner_->find(path);
    if (path == "/index.html") timeline().record("index served");
    if (path.ends_with(".js")) timeline().record("script served");
    if (path.ends_with(".css")) timeline().record("styles served");
    if (path.ends_with(".woff2") || path.ends_with(".woff")) timeline().record("first font served");
    return asset;
  }
  // Passed through unchanged, because the files served are the inner source's own.
  [[nodiscard]] std::string index_script_hash() const override { return inner_->index_script_hash(); }

 private:
  std::shared_ptr<const AssetSource> inner_;
};

// Linux lists a child under the thread that started it, so the lists of all threads are read, not
// just the main thread's. Without access to /proc the answer is empty.
std::vector<int> child_processes() {
  std::vector<int> pids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return pids;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + entry->d_name + "/children");
    int pid = 0;
    while (children >> pid) pids.push_back(pid);
  }
  closedir(tasks);
  return pids;
}

// Notes when the engine's web and network processes are first seen running their own program.
void watch_engine_processes() {
  // Runs beside the GUI thread, so the polling does not hold up the start being measured. It ends
  // when both processes have been seen, or after 10 seconds.
  std::thread([] {
    bool web = false;
    bool network = false;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while ((!web || !network) && Clock::now() < until) {
      for (const int pid : child_processes()) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        // The kernel cuts a process name to 15 characters, which is why both names here stop
        // short. Until a new child runs its own program it still carries its parent's name, so a
        // match means the engine's program has taken over.
        if (!web && name.starts_with("WebKitWebProces")) {
          web = true;
          timeline().record("web process running");
        }
        if (!network && name.starts_with("WebKitNetworkPr")) {
          network = true;
          timeline().record("network process running");
        }
      }
      // The pause sets how finely these two steps are timed: they may be noted a millisecond or
      // more late.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }).detach();
}

// Waits in the page for a usable window (the profile loaded, every server's group in the
// sidebar, drawn), then answers the page's own steps as lines "step<TAB>ms since `origin`".
std::string page_steps_script(double origin, int groups) {
  std::ostringstream script;
  // The default of 6 digits would turn an origin such as 1767225600123.4 into 1.76723e+12, many
  // seconds off. 17 digits bring a double back exactly.
  script.precision(17);
  // The script waits up to 20 seconds, then one more frame, so that the usable window has been
  // drawn. Page times count from timeOrigin and are moved to the parent's origin: with origin
  // 1000, timeOrigin 1180 and an entry at 95, the line says 275.0. If the window never gets
  // usable, the time stays 0 and `add` leaves the step out. The last line, "server groups", is a
  // count and not a time.
  script << "const origin = " << origin << ", groups = " << groups << ";\n" << R"js(
const shown = () => document.querySelectorAll('[data-sidebar] [aria-expanded]').length;
const ready = () => document.querySelector('[data-sidebar]') !== null && shown() >= groups &&
  !document.body.textContent.includes('Loading your profile');
const limit = performance.now() + 20000;
while (!ready() && performance.now() < limit) await new Promise((r) => requestAnimationFrame(r));
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const usable = ready() ? performance.now() : 0;
const lines = [];
const add = (name, t) => {
  if (typeof t === 'number' && t > 0) lines.push(name + '\t' + (performance.timeOrigin + t - origin).toFixed(1));
};
lines.push('navigation started\t' + (performance.timeOrigin - origin).toFixed(1));
const nav = performance.getEntriesByType('navigation')[0];
if (nav) {
  add('index received', nav.responseEnd);
  add('document parsed', nav.domInteractive);
  add('DOMContentLoaded', nav.domContentLoadedEventEnd);
}
for (const entry of performance.getEntriesByType('resource')) {
  if (entry.name.endsWith('.js')) add('script received', entry.responseEnd);
  if (entry.name.endsWith('.css')) add('styles received', entry.responseEnd);
}
for (const mark of performance.getEntriesByType('mark')) {
  if (mark.name.startsWith('kivo:')) add(mark.name.slice(5), mark.startTime);
}
for (const paint of performance.getEntriesByType('paint')) add(paint.name, paint.startTime);
add('usable', usable);
lines.push('server groups\t' + shown());
return lines.join('\n');
)js";
  return script.str();
}

void print_and_quit(WebShell& shell, double origin, std::string page_lines) {
  auto& s = shell.impl();
  // When the window's making began: the window's figures count from here.
  timeline().record("window created", from_steady(s.created_at));
  // A window that has not painted or been shown has no such time. The step is then left out, and
  // the parent prints -1 for it.
  if (s.painted_at) timeline().record("first paint (bridge)", from_steady(*s.painted_at));
  if (s.revealed_at) timeline().record("shown", from_steady(*s.revealed_at));
  std::fputs(timeline().lines(origin).c_str(), stdout);
  std::fputs(page_lines.c_str(), stdout);
  // The page's lines are joined without a line break at the end, so this closes the last one. The
  // flush puts the whole report out before the program is told to exit.
  std::fputc('\n', stdout);
  std::fflush(stdout);
  shell.exit(0);
}

// --- The parent ------------------------------------------------------------------------------

void clear_profile() {
  // Run before each start, so that no run profits from what the one before left in the cache or
  // profile, and once after the last. A failed removal is passed over, but a directory that cannot
  // be created throws.
  const std::string& home = private_home();
  for (const char* sub : {"data", "config", "cache"}) {
    std::error_code ignored;
    std::filesystem::remove_all(home + "/" + sub, ignored);
    std::filesystem::create_directories(home + "/" + sub);
  }
}

// A profile of `servers` servers (none connecting at start) of `conversations` conversations
// each, one line in each; answers the number of servers the sidebar shows.
int prepare_profile(int servers, int conversations) {
  auto path = profile_path("xx.kivo.client");
  if (!path) return -1;
  auto store = kivo_core::servers::ServerStore::open_seeded(*path, "tester");
  if (!store) return -1;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < servers; ++i) {
    auto id = store->add(kivo_core::servers::NewServer{"Network " + std::to_string(i + 1), "irc.example.net", 6697,
                                                       "tester", true, false});
    if (!id) return -1;
    ids.push_back(*id);
  }
  auto& db = store->connection();
  // One transaction for all the rows: 10 servers of 50 conversations make 500 inserts but a single
  // commit.
  if (!db.execute("BEGIN")) return -1;
  for (const auto id : ids) {
    for (int c = 0; c < conversations; ++c) {
      // The same channel names return under each server, told apart by server_id. Within a server,
      // each conversation's line is one later in created_at than the one before.
      auto insert = db.prepare_cached(
          "INSERT INTO messages (server_id, buffer, sender, text, created_at) VALUES (?1, ?2, 'alice', 'hello', ?3)",
          id, "#channel-" + std::to_string(c), std::int64_t{1767225600 + c});
      if (!insert || !insert->run()) return -1;
    }
  }
  if (!db.execute("COMMIT")) return -1;
  // Counted from the store rather than taken from `servers`, because the child's page waits until
  // the sidebar shows this many groups.
  auto listed = store->servers(false);
  return listed ? static_cast<int>(listed->size()) : -1;
}

using Steps = std::vector<std::pair<std::string, std::string>>;

// Cuts at the first tab, so "shown<TAB>412.3" becomes the pair "shown" and "412.3". A line without
// a tab is no step and is dropped.
Steps parse_steps(const std::string& out) {
  Steps steps;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) steps.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return steps;
}

// Answers -1 for a step the run did not report.
double number(const Steps& steps, std::string_view name) {
  for (const auto& [step, value] : steps) {
    if (step == name) return std::atof(value.c_str());
  }
  return -1;
}

}  // namespace

StartupMeasure startup_measure_from(int argc, char** argv) {
  StartupMeasure measure;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Text that is no number reads as 0 and so becomes 1. At least one run is needed, because the
    // table takes its rows from the first.
    if (arg.starts_with("--runs=")) measure.runs = std::max(1, std::atoi(argv[i] + 7));
    if (arg.starts_with("--servers=")) {
      // "10x50" sets 10 servers of 50 conversations. "10x" would set only the first number, so
      // both go back to 0, which means measuring a new profile.
      if (std::sscanf(argv[i] + 10, "%dx%d", &measure.servers, &measure.conversations) != 2) {
        measure.servers = measure.conversations = 0;
      }
    }
  }
  return measure;
}

int run_startup_child(int argc, char** argv) {
  const char* started = std::getenv(started_variable);
  const char* groups = std::getenv(groups_variable);
  if (started == nullptr) return 2;
  // The parent passes microseconds, while the timeline and the page count in milliseconds.
  const double origin = std::atof(started) / 1000.0;
  timeline().record("main entered");
  watch_engine_processes();
  RunOptions options;
  options.shell.assets = std::make_shared<TimedAssets>(embedded_asset_source());
  options.on_step = [](std::string_view step) { timeline().record(std::string(step)); };
  options.on_started = [](WebShell&, App&) { timeline().record("event loop"); };
  // With 0 groups the page waits only for the sidebar and for the loading text to go.
  const int wanted_groups = groups != nullptr ? std::atoi(groups) : 0;
  options.on_page_loaded = [origin, wanted_groups](WebShell& shell, App&) {
    // Noted before the page's script is sent off, so the script's own waiting is not counted in
    // it.
    timeline().record("page loaded");
    const std::string script = page_steps_script(origin, wanted_groups);
    // The callback below is a plain C function and cannot capture anything, so what it needs
    // travels through its data pointer.
    struct Waiting {
      WebShell* shell;
      double origin;
    };
    webkit_web_view_call_async_javascript_function(
        web_view(shell), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes over the object allocated for the call, so it is freed whichever way the
          // callback goes.
          const std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::string text;
          if (value != nullptr) {
            char* raw = jsc_value_to_string(value);
            text = raw != nullptr ? raw : "";
            g_free(raw);
            g_object_unref(value);
          } else {
            // The report still goes out with the child's own steps. Only the page's are absent
            // from it.
            std::fprintf(stderr, "the page's steps could not be read: %s\n", error != nullptr ? error->message : "");
            if (error != nullptr) g_error_free(error);
          }
          // The window is shown at the latest when its timer runs out.
          WebShell& shell = *waiting->shell;
          // The page can be usable before the window is shown. Without this wait "shown" could be
          // absent from the report; after 5 seconds it is printed as it stands.
          run_until([&shell] { return shell.impl().revealed; }, std::chrono::seconds(5));
          print_and_quit(shell, waiting->origin, std::move(text));
        },
        new Waiting{&shell, origin});
  };
  return run_kivo(argc, argv, std::move(options));
}

int measure_startup(const StartupMeasure& measure) {
  // A desktop session has its bus: without one every run would first start a bus of its own.
  // This one starts nothing on demand (no accessibility bus either).
  std::map<std::string, std::string> env;
  // Declared outside the loop, so one bus serves all runs and lives until the last has ended.
  std::unique_ptr<kivo_testing::PrivateSessionBus> bus;
  if (kivo_testing::find_program("dbus-daemon")) {
    try {
      bus = std::make_unique<kivo_testing::PrivateSessionBus>();
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "measure: %s\n", failure.what());
      return 1;
    }
    env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
  } else {
    std::fprintf(stderr, "measure: dbus-daemon is missing; the runs start a session bus each\n");
  }
  std::vector<Steps> runs;
  int groups = 0;
  for (int run = 0; run < measure.runs; ++run) {
    clear_profile();
    if (measure.servers > 0) {
      groups = prepare_profile(measure.servers, measure.conversations);
      if (groups < 0) {
        std::fprintf(stderr, "measure: the profile could not be prepared\n");
        return 1;
      }
    }
    // Taken after the profile is ready, so that preparing it does not count as start-up time.
    const auto started = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
    env[started_variable] = std::to_string(started.count());
    env[groups_variable] = std::to_string(groups);
    const ChildRun child = run_child("startup", std::chrono::seconds(60), env);
    // One failed run ends the whole measurement without a table.
    if (child.exit_code != 0) {
      std::fprintf(stderr, "measure: the program ended with %d\n%s\n", child.exit_code, child.err.c_str());
      return 1;
    }
    runs.push_back(parse_steps(child.out));
  }
  clear_profile();

  // One row per step, in the order of the first run's times; one column per run.
  std::vector<std::string> order;
  Steps first = runs.front();
  // Compared as numbers, since as text "95.0" would come after "275.0". Steps with equal times
  // keep the order in which they were reported.
  std::stable_sort(first.begin(), first.end(), [](const auto& a, const auto& b) {
    return std::atof(a.second.c_str()) < std::atof(b.second.c_str());
  });
  for (const auto& [step, _] : first) {
    if (step != "server groups") order.push_back(step);
  }
  if (measure.servers > 0) {
    std::printf("start-up with %d servers of %d conversations (%d server groups), ms since the process started\n",
                measure.servers, measure.conversations, groups);
  } else {
    std::printf("start-up on a new profile, ms since the process started\n");
  }
  for (const auto& step : order) {
    std::printf("  %-28s", step.c_str());
    // Looked up by name, because each run may report its steps in another order.
    for (const auto& steps : runs) std::printf("%9.0f", number(steps, step));
    std::printf("\n");
  }
  for (const auto& steps : runs) {
    // The first three figures count from the window's making: created at 120 and painted at 300
    // gives 180 ms. The last counts from the process start, as the table does.
    const double created = number(steps, "window created");
    std::printf("window created to first paint %.0f ms, to shown %.0f ms, to page loaded %.0f ms; process start to usable %.0f ms\n",
                number(steps, "first paint (bridge)") - created, number(steps, "shown") - created,
                number(steps, "page loaded") - created, number(steps, "usable"));
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace kivo_window_testing
