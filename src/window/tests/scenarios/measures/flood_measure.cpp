/*
 * Floods one channel from a loopback server and prints figures of how the real page copes.
 * run_flood() has prepare() connect the window and install the page probes, then sends the lines
 * from one thread, watches the profile database from another, and types keys and polls the page on
 * the calling thread. Its flag decides whether it then prints the feed's figures or goes on to
 * append single lines and switch conversations. Page times and wall clock times both occur here,
 * so a page time has performance.timeOrigin added before it is set against a wall_ms() value.
 */
#include "flood_measure.hpp"

#include "feed_probe.hpp"
#include "figures.hpp"
#include "flood_server.hpp"
#include "longest_task_probe.hpp"
#include "../harness/process_stat.hpp"
#include "../harness/scenario_window.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kivo_scenarios {
namespace {

// 100 000 lines, or KIVO_FLOOD_LINES lines.
std::size_t flood_count() {
  // Text that is not a number gives 0 from atoll, and 0 or a negative count falls back to the
  // default, so the count is at least 1 and flood_lines - 1 cannot wrap.
  const char* lines = std::getenv("KIVO_FLOOD_LINES");
  const long long count = lines != nullptr ? std::atoll(lines) : 0;
  return count > 0 ? static_cast<std::size_t>(count) : 100'000;
}

// These two constants are initialized in the order written, and last_line is built from
// flood_lines, so they must keep this order.
const std::size_t flood_lines = flood_count();
const std::string last_line = "flood line " + std::to_string(flood_lines - 1) + " is the last";

std::string flood_text(std::size_t i) {
  if (i + 1 == flood_lines) return last_line;
  char text[48];
  std::snprintf(text, sizeof text, "flood line %05zu of the storm", i);
  return text;
}

// The resident memory of the page's web processes together, in MB.
double page_memory_mb(ScenarioWindow& window) {
  // The kernel gives VmRSS in kB, so 204800 becomes 200 MB. A process that has ended by now has no
  // status file to open and adds nothing.
  double kb = 0;
  for (const pid_t pid : window.page_processes()) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) kb += std::stod(line.substr(6));
  }
  return kb / 1024;
}

// The processor time of processes together and of their main threads, in ms.
struct PageCpu {
  double process = 0;
  double main_thread = 0;
};

// The tick counts are running totals, so a single reading says little: callers take one before and
// one after and subtract. On Linux the main thread's id equals the process id, hence
// thread_stat(pid, pid).
PageCpu processes_cpu(const std::vector<pid_t>& processes) {
  PageCpu cpu;
  for (const pid_t pid : processes) {
    cpu.process += ticks_ms(process_stat(pid).cpu_ticks);
    cpu.main_thread += ticks_ms(thread_stat(pid, pid).cpu_ticks);
  }
  return cpu;
}

PageCpu page_cpu(ScenarioWindow& window) { return processes_cpu(window.page_processes()); }

// When the profile's newest message is `text` (wall clock, ms); 0 if not within `limit`.
double wait_newest_stored(const std::filesystem::path& database, const std::string& text, std::chrono::seconds limit) {
  // SQLite usually hands back a connection even when opening fails, so the failure path closes it
  // as well.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  // The program writes to this database during the flood. A step that meets its lock retries for
  // up to a second instead of failing at once.
  sqlite3_busy_timeout(db, 1000);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT text FROM messages ORDER BY id DESC LIMIT 1", -1, &statement, nullptr);
  double found = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // If the statement could not be prepared it is null, the loop is skipped and the result is 0.
  // Only the newest row is compared, so the text must be the last message stored: a later one
  // would hide it.
  while (found == 0 && statement != nullptr && std::chrono::steady_clock::now() < deadline) {
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* newest = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      if (newest != nullptr && text == newest) found = wall_ms();
    }
    // The reset ends this read, so that the next step starts a new one and can see rows committed
    // since. Without it the loop could keep looking at the old state.
    sqlite3_reset(statement);
    // The profile gives no signal when a message is committed: look again shortly.
    if (found == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return found;
}

struct Flooded {
  std::int64_t server_id = 0;
};

// KIVO_FLOOD_UNSHOWN floods #flood while #calm is shown: what following the flood costs without
// the log that shows it. The run then ends a second after the server wrote the last line.
bool flood_unshown() { return std::getenv("KIVO_FLOOD_UNSHOWN") != nullptr; }

// A server that floods, connected and followed, with #flood shown and the probe in the page.
Flooded prepare(ScenarioWindow& window, FloodServer& server) {
  // The order matters: each channel gets a warm-up line whose row must appear before the next
  // step, which proves the path from server to log works before anything is timed. #calm then has
  // a known row to wait for whenever a measure switches back to it.
  auto& page = window.page();
  const std::int64_t id = window.connect({"Flood", server.port(), "watch", {"#flood", "#calm"}});
  page.reload();
  page.wait_for(button("Flood").inside(role("navigation")));
  page.open_conversation("#calm");
  server.say("#calm", "calm warm-up");
  page.log().wait_for_row("calm warm-up");
  page.open_conversation("#flood");
  server.say("#flood", "flood warm-up");
  page.log().wait_for_row("flood warm-up");
  if (flood_unshown()) {
    page.open_conversation("#calm");
    page.log().wait_for_row("calm warm-up");
  }
  // The longest task probe comes first because the feed probe refers to its startLongestTaskProbe.
  // Both live in the page's window object, so they go in after the reload above, and any later
  // reload needs them run again.
  page.run(std::string(longest_task_probe) + feed_probe_script);
  return {id};
}

// Must run before the text can reach the page, since the probe notes only rows added while the
// entry is null. Deleting the painted time lets the same text be watched again: otherwise a wait
// would return at once with the time of an earlier paint.
void watch(PageDriver& page, const std::string& text) {
  page.run("window.__probe.seen[arguments[0]] = null; delete window.__probe.painted[arguments[0]];", {json::value(text)});
}

// The painted time of a watched text (Performance API clock).
double wait_painted(PageDriver& page, const std::string& text, std::chrono::milliseconds limit) {
  // The painted entry stays undefined until the frame after the row was added, which is what the
  // wait looks for. The result is on the page's clock, so subtract only other page times from it,
  // not wall_ms().
  return page
      .wait_until("\"" + text + "\" painted in the log", "window.__probe.painted[arguments[0]]",
                  "JSON.stringify(window.__probe.seen)", {json::value(text)}, limit)
      .to_number<double>();
}

// With log_figures false it prints the feed's figures and returns after them. With true no keys
// are typed, pacing and the unshown mode are ignored, and the flood merely fills the conversation
// for the append and switch figures.
int run_flood(bool log_figures) {
  auto& window = ScenarioWindow::shared();
  auto& page = window.page();
  FloodServer server;
  const Flooded flooded = prepare(window, server);
  (void)flooded;

  // Puts the focus in the message field, so that the keys pressed during the flood show up there
  // as input events.
  page.click(css("#message"));
  watch(page, last_line);
  // Drops what the warm-up left in the probe, so that the figures cover the flood alone, and
  // starts a fresh longest task probe.
  page.run("const P = window.__probe; P.trips = []; P.batches = []; P.items = 0; P.resyncs = 0; P.maxGap = 0; "
           "P.stalls = 0; P.inputs = []; P.answers = []; P.stopLongest = P.startLongest();");
  // Plain variable set by the flooder thread, so it may be read only after flooder.join().
  double written = 0;
  std::atomic<double> written_at = 0;  // the same, for the loop below while the flood runs
  const PageCpu cpu_before = page_cpu(window);
  const PageCpu program_before = processes_cpu({window.program_pid()});
  const ProcessorTime processors_before = own_processors_time();
  const double started = wall_ms();
  // KIVO_FLOOD_RATE paces the flood at that many lines per second; unset, it goes at full speed.
  const char* rate_text = log_figures ? nullptr : std::getenv("KIVO_FLOOD_RATE");
  // Zero means unpaced, and text that is not a number gives zero too.
  const double rate = rate_text != nullptr ? std::strtod(rate_text, nullptr) : 0;
  // Sending blocks while the socket is full, so it has a thread of its own and the calling thread
  // stays free to type and poll.
  std::thread flooder([&] {
    server.flood("#flood", flood_lines, flood_text, rate);
    written = wall_ms();
    written_at = written;
  });
  double stored = 0;
  // Polls the database beside the page, so that the time of storing is taken independently of when
  // the page shows the line. Like written, stored is read only after the join.
  std::thread storing([&] { stored = wait_newest_stored(window.profile_database(), last_line, std::chrono::seconds(180)); });

  std::vector<double> keys_sent;
  double memory = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  const bool unshown = !log_figures && flood_unshown();
  bool shown = false;
  // Ends when the last line is painted, after 180 s, or, when the flooded channel is not shown, a
  // second after the server wrote its last line, since no row would ever appear then.
  while (!shown && std::chrono::steady_clock::now() < deadline &&
         !(unshown && written_at > 0 && wall_ms() > written_at + 1000)) {
    memory = std::max(memory, page_memory_mb(window));
    if (!log_figures) {
      // Noted before the key is sent, so the latency includes the driver's delivery of it. The
      // entry's position is what later pairs it with an input event.
      keys_sent.push_back(wall_ms());
      page.press("x");
    }
    shown = page.run("return window.__probe.painted[arguments[0]] !== undefined;", {json::value(last_line)}).as_bool();
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // Read before the joins, because the storing thread may go on waiting for up to its full limit,
  // and that idle time would otherwise count towards the processor figures.
  const PageCpu cpu_after = page_cpu(window);
  const PageCpu program_after = processes_cpu({window.program_pid()});
  const ProcessorTime processors_after = own_processors_time();
  const double cpu_wall = wall_ms() - started;
  flooder.join();
  storing.join();
  // A log that never shows the last line is a figure of its own here; the log measure needs it.
  if (!shown && log_figures) throw ScenarioFailure("the log never showed the flood's last line");
  memory = std::max(memory, page_memory_mb(window));
  // JavaScript evaluates these properties in order: stopLongest() has to run before over() and the
  // timeline, which use the stopped probe. The painted time is turned into wall clock time for
  // comparison with stored; if the line was never painted it is just timeOrigin, and the printing
  // below does not use it.
  const json::object probe =
      page.run(std::string("const P = window.__probe; return { trips: P.trips, batches: P.batches, items: P.items, "
                           "resyncs: P.resyncs, maxGap: P.maxGap, stalls: P.stalls, inputs: P.inputs, "
                           "longestTask: P.stopLongest(), longTasks: P.stopLongest.over(100), timeline: ") +
                   task_timeline_expression + ", "
               "painted: performance.timeOrigin + (P.painted[arguments[0]] ?? 0), rows: K.rows().length };",
               {json::value(last_line)})
          .as_object();

  if (!log_figures) {
    std::vector<double> round_trip;
    std::vector<double> page_share;
    std::vector<std::vector<double>> legs(6);
    // A trip is [round trip, page's share, then six legs], so leg i sits at index i + 2. An answer
    // without the shell's stamps has no legs, and the size check then leaves the leg lists alone.
    for (const auto& trip : probe.at("trips").as_array()) {
      const auto& t = trip.as_array();
      round_trip.push_back(t.at(0).to_number<double>());
      page_share.push_back(t.at(1).to_number<double>());
      for (std::size_t i = 0; i < legs.size() && i + 2 < t.size(); ++i) legs[i].push_back(t.at(i + 2).to_number<double>());
    }
    // A batch is [items, arrived, done]. The live rate runs from the first batch's done to the
    // last one's: 50 000 items between 1000 ms and 5000 ms give 12 500 lines/s. With a single
    // batch there is no span, and 0 is printed.
    const auto& batches = probe.at("batches").as_array();
    double first = 0;
    double last = 0;
    for (const auto& batch : batches) {
      const double done = batch.as_array().at(2).to_number<double>();
      if (first == 0) first = done;
      last = done;
    }
    const double live = probe.at("items").to_number<double>();
    std::vector<double> key_latency;
    const auto& inputs = probe.at("inputs").as_array();
    // Pairs the i-th input event with the i-th key sent and stops at the shorter list, so a key
    // whose input was not yet noted is left out. Both times are on the wall clock: sent at 1000
    // and shown at 1016 counts as 16 ms.
    for (std::size_t i = 0; i < inputs.size() && i < keys_sent.size(); ++i)
      key_latency.push_back(inputs[i].to_number<double>() - keys_sent[i]);
    if (rate > 0) std::printf("paced at %.0f lines/s: ", rate);
    std::printf("a flood of %zu lines into the shown channel (the server wrote it in %.0f ms):\n", flood_lines,
                written - started);
    std::printf("  next_events round trip of 256 items (%zu reads): p50 %.1f ms  p99 %.1f ms  max %.1f ms\n",
                round_trip.size(), percentile(round_trip, 0.5), percentile(round_trip, 0.99), max_of(round_trip));
    std::printf("    of which the page's (relayed -> parsed, applied, next task): p50 %.1f ms  p99 %.1f ms\n",
                percentile(page_share, 0.5), percentile(page_share, 0.99));
    // The names must stay in the order in which the probe's script lists the legs.
    const char* leg_names[] = {"call posted -> reached the shell", "reached the shell -> answer ready",
                               "answer ready -> handed to the engine", "handed -> relayed to the page",
                               "the page's JSON parse", "parsed -> next task (apply, draw)"};
    // The page's clock counts whole milliseconds: a leg shorter than that shows in the mean only.
    for (std::size_t i = 0; i < legs.size(); ++i)
      if (!legs[i].empty())
        std::printf("    %-38s p50 %5.1f ms  p99 %5.1f ms  mean %5.2f ms\n", leg_names[i], percentile(legs[i], 0.5),
                    percentile(legs[i], 0.99), mean_of(legs[i]));
    // Lines the page skipped through a resync are not in the live count, so the share can be below
    // 100 %: 80 000 of 100 000 lines prints 80.0 %.
    std::printf("  followed live: %.0f lines (%.1f %%) in %zu reads, %.0f lines/s; resyncs: %lld\n", live,
                100.0 * live / static_cast<double>(flood_lines), batches.size(),
                last > first ? live * 1000.0 / (last - first) : 0.0, probe.at("resyncs").to_number<long long>());
    std::printf("  a key typed -> shown in the message field (%zu keys): p50 %.1f ms  max %.1f ms\n",
                key_latency.size(), percentile(key_latency, 0.5), max_of(key_latency));
    std::printf("  longest gap between frames: %.1f ms; gaps over 100 ms: %lld\n", probe.at("maxGap").to_number<double>(),
                probe.at("stalls").to_number<long long>());
    std::printf("  the page's longest task (a 1 ms timer's longest wait): %.1f ms; tasks over 100 ms: %lld\n",
                probe.at("longestTask").to_number<double>(), probe.at("longTasks").to_number<long long>());
    // With KIVO_MEASURE_TIMELINE set: each task over 50 ms (start+length, ms on the page's clock)
    // with the answers the page took up meanwhile (when, after the task's start).
    if (std::getenv("KIVO_MEASURE_TIMELINE") != nullptr)
      for (const auto& task : probe.at("timeline").as_array())
        std::printf("    task %s\n", std::string(task.as_string()).c_str());
    // The unshown case comes first because shown is false there by design, not because the page
    // was late. In the shown case, -1.0 means the database poll did not find the line in time.
    if (unshown)
      std::printf("  the last line: not looked for (the flooded conversation was not shown)\n");
    else if (shown)
      std::printf("  the last line: stored -> painted in the log: %.1f ms\n",
                  stored > 0 ? probe.at("painted").to_number<double>() - stored : -1.0);
    else
      std::printf("  the last line: NOT shown in the log within 180 s\n");
    std::printf("  web process memory: largest %.0f MB\n", memory);
    std::printf("  web process CPU from the flood's start until its last line was seen painted (%.0f ms): %.0f ms, of which its "
                "main thread %.0f ms\n",
                cpu_wall, cpu_after.process - cpu_before.process, cpu_after.main_thread - cpu_before.main_thread);
    std::printf("  the program's own process CPU in the same time: %.0f ms, of which its GUI thread %.0f ms\n",
                program_after.process - program_before.process, program_after.main_thread - program_before.main_thread);
    std::printf("  the %d processors this run may use were busy %.0f %% of that time (every process on them)\n",
                processors_after.processors, 100 * busy_share(processors_before, processors_after));
    std::printf("  rows in the log at the end: %lld\n", probe.at("rows").to_number<long long>());
    return 0;
  }

  // One line appended to the shown 100 000-line conversation, twenty times.
  std::vector<double> work;
  std::vector<double> painted;
  // Each line is watched before it is sent, and the batches are emptied first, so that the last
  // batch belongs to this line. With the answer arriving at 5000, done at 5012 and painted at
  // 5020, work gets 12 ms and painted 20 ms.
  for (int i = 0; i < 20; ++i) {
    const std::string text = "appended line " + std::to_string(i);
    watch(page, text);
    page.run("window.__probe.batches = [];");
    server.say("#flood", text);
    const double paint = wait_painted(page, text, std::chrono::seconds(20));
    const json::array batch = page.run("return window.__probe.batches.at(-1);").as_array();
    const double arrived = batch.at(1).to_number<double>();
    work.push_back(batch.at(2).to_number<double>() - arrived);
    painted.push_back(paint - arrived);
  }
  // One more than flood_lines, for the warm-up line sent to the channel in prepare().
  std::printf("one line appended to the shown conversation of %zu lines (20 times):\n", flood_lines + 1);
  std::printf("  page work (answer posted -> read, applied, redrawn): p50 %.1f ms  max %.1f ms\n",
              percentile(work, 0.5), max_of(work));
  std::printf("  answer posted -> row painted: p50 %.1f ms  max %.1f ms\n", percentile(painted, 0.5), max_of(painted));

  // Clicking the conversation in the sidebar until its last row is painted.
  const std::string newest = "appended line 19";
  // Goes to #calm first so that the click is a real switch, and watches the newest row only once
  // #calm's row is there. Clearing the clicks makes the first one noted the click on #flood. Both
  // ends of the result come from the page's clock, so the driver's own delay before the click is
  // not counted.
  const auto switch_to_flood = [&] {
    page.open_conversation("#calm");
    page.log().wait_for_row("calm warm-up");
    watch(page, newest);
    page.run("const P = window.__probe; P.clicks = []; P.answers = []; P.stopLongest = P.startLongest();");
    page.click(button("#flood").inside(role("navigation")));
    const double paint = wait_painted(page, newest, std::chrono::seconds(20));
    const json::object seen = page.run(click_timeline_script).as_object();
    const double click = seen.at("click").to_number<double>();
    // With KIVO_MEASURE_TIMELINE set: the page's tasks over 20 ms and the answers it took up, in
    // ms after the click.
    if (std::getenv("KIVO_MEASURE_TIMELINE") != nullptr)
      std::printf("    %.0f ms: %s\n", paint - click, std::string(seen.at("timeline").as_string()).c_str());
    return paint - click;
  };
  // Here the page has not been reloaded since the flood, unlike in the loop after it.
  std::vector<double> held;
  for (int i = 0; i < 5; ++i) held.push_back(switch_to_flood());
  std::printf("switching to it, click -> last row painted (5 times): p50 %.1f ms  max %.1f ms\n",
              percentile(held, 0.5), max_of(held));
  std::vector<double> fresh;
  for (int i = 0; i < 3; ++i) {
    // The reload throws away the probes with the rest of the page's state, so they are installed
    // again before each switch.
    page.reload();
    page.wait_for(button("Flood").inside(role("navigation")));
    page.run(std::string(longest_task_probe) + feed_probe_script);
    fresh.push_back(switch_to_flood());
  }
  std::printf("  the same after the page started afresh (saved history loaded; 3 times): p50 %.1f ms  max %.1f ms\n",
              percentile(fresh, 0.5), max_of(fresh));
  return 0;
}

// A std::exception from a step, such as a ScenarioFailure, becomes a message on stderr and exit
// code 1. The shared window is ended after run_flood() has returned, when its FloodServer is
// already gone.
int measured(bool log_figures) {
  try {
    const int code = run_flood(log_figures);
    ScenarioWindow::end_shared();
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "measure: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int measure_flood() { return measured(false); }
int measure_log() { return measured(true); }

}  // namespace kivo_scenarios
