/*
 * Measures what following a busy log costs the web process, in processor time a line and in
 * memory, before, during and after a read scrolled up. Both measurements connect the shared window
 * to a loopback server, fill the channel with 500 lines, and then compare stretches at the log's
 * end with one away from it. Costs are differences between two readings of running processor
 * totals, so whatever happens between the readings counts. The short measurement sends its lines
 * in blocking steps; the long one leaves a background thread writing while the main thread
 * samples.
 */
#include "reading_measure.hpp"

#include "flood_server.hpp"
#include "memory_measure.hpp"
#include "../harness/desktop_pointer.hpp"
#include "../harness/log_pointer.hpp"
#include "../harness/process_stat.hpp"
#include "../harness/scenario_window.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace kivo_scenarios {
namespace {

using namespace std::chrono_literals;

// At these rates both floods last 30 s: 600 lines at 20 a second, 3000 at 100.
constexpr std::size_t end_lines = 600;
constexpr double end_rate = 20;
constexpr std::size_t read_lines = 3000;
constexpr double read_rate = 100;

// The page's web processes' processor time so far, and their main threads', in ms.
std::pair<double, double> page_cpu(ScenarioWindow& window) {
  double all = 0;
  double main = 0;
  for (const pid_t pid : window.page_processes()) {
    all += ticks_ms(process_stat(pid).cpu_ticks);
    // On Linux a process's main thread has the process's own id as its thread id, hence pid twice.
    main += ticks_ms(thread_stat(pid, pid).cpu_ticks);
  }
  return {all, main};
}

// Floods `count` lines named `words` into the shown channel at `rate` a second and waits until
// the log holds the last of them.
void flood(FloodServer& server, PageDriver& page, const std::string& words, std::size_t count, double rate) {
  if (!server.flood("#read", count, [&](std::size_t i) { return words + " " + std::to_string(i); }, rate))
    throw ScenarioFailure("the server lost its client");
  // Numbering starts at 0, so 500 lines named "earlier" end with "earlier 499". The count must be
  // at least 1, since 0 - 1 wraps round in an unsigned type.
  page.log().wait_for_row(words + " " + std::to_string(count - 1), 120s);
}

// Lines at the end of the log: the web process's processor time a line, printed.
void measure_at_end(ScenarioWindow& window, FloodServer& server, const std::string& when) {
  auto& page = window.page();
  page.log().wait_at_bottom();
  const auto before = page_cpu(window);
  flood(server, page, "at the end " + when, end_lines, end_rate);
  // Work still trailing the last line gets half a second to finish, so that it is counted in this
  // figure.
  std::this_thread::sleep_for(500ms);
  const auto after = page_cpu(window);
  // Asked after the second reading, so the script's own cost stays out of the figure.
  const long long rows = page.run("return K.rows().length;").to_number<long long>();
  std::printf("  %-22s web process %.2f ms a line (its main thread %.2f ms); rows in the log: %lld\n", when.c_str(),
              (after.first - before.first) / end_lines, (after.second - before.second) / end_lines, rows);
}

// A steady flow of lines into a channel from its own thread, in one-second batches at `rate` a
// second, until it is stopped; counts the lines written.
class Flow {
 public:
  Flow(FloodServer& server, std::string channel, double rate)
      : thread_([this, &server, channel = std::move(channel), rate] {
          // A rate of 50 gives batches of 50 lines; a rate below 1 still gives one line, as an
          // empty batch would never advance the count.
          const auto per_batch = static_cast<std::size_t>(std::max(1.0, rate));
          while (!stop_) {
            const std::size_t first = written_;
            if (!server.flood(channel, per_batch, [&](std::size_t i) { return "flow line " + std::to_string(first + i) + ", long enough to look like a message in a channel"; }, rate))
              return;
            // Added after a whole batch has gone through, so written() moves in steps of a batch.
            // If the flood fails, the thread ends and the count stays put.
            written_ += per_batch;
          }
        }) {}
  ~Flow() {
    // The flag must be set before the join, or the loop would not end. It is read between batches,
    // so the join can wait for the current one.
    stop_ = true;
    thread_.join();
  }
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;
  [[nodiscard]] std::size_t written() const { return written_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> written_{0};
  // Declared last because members are initialised in order: the thread uses the flag and the count
  // as soon as it starts.
  std::thread thread_;
};

// One stretch of the flow: the web processes' memory every `every`, its peak and last value
// (MiB), and their processor time a line written over the stretch's last minute (or the whole
// stretch when shorter).
struct Stretch {
  double peak_mib = 0;
  double last_mib = 0;
  double cpu_ms_a_line = 0;
};

Stretch watch_flow(ScenarioWindow& window, const Flow& flow, std::chrono::seconds length, std::chrono::seconds every,
                   const char* name) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + length;
  // A stretch of 180 s starts its tail at 120 s; one of 60 s or less is all tail.
  const auto tail_from = length > 60s ? end - 60s : start;
  Stretch out;
  bool tail_started = false;
  double cpu_before = page_cpu(window).first;
  std::size_t lines_before = flow.written();
  for (auto next = start;; next += every) {
    // Sample times are counted from the start, so slow samples don't add up to a drift, and the
    // last is cut to the end: 25 s sampled every 10 s gives 0, 10, 20 and 25 s.
    std::this_thread::sleep_until(std::min(next, end));
    // The tail's baseline is taken at the first sample at or after tail_from.
    if (!tail_started && Clock::now() >= tail_from) {
      tail_started = true;
      cpu_before = page_cpu(window).first;
      lines_before = flow.written();
    }
    const double mib = static_cast<double>(page_rss_kib(window)) / 1024.0;
    out.peak_mib = std::max(out.peak_mib, mib);
    out.last_mib = mib;
    std::printf("  %-16s %6.0f s  %8zu lines  web process %7.1f MiB\n", name,
                std::chrono::duration<double>(Clock::now() - start).count(), flow.written(), mib);
    std::fflush(stdout);
    if (Clock::now() >= end) break;
  }
  const std::size_t lines = flow.written() - lines_before;
  // With no lines written in the tail the cost is reported as 0 instead of dividing by zero.
  out.cpu_ms_a_line = lines > 0 ? (page_cpu(window).first - cpu_before) / static_cast<double>(lines) : 0;
  return out;
}

}  // namespace

int measure_long_read() {
  const double rate = from_environment("KIVO_LONG_READ_RATE", 50);
  const auto minutes = [](const char* name, double fallback) {
    // Fractions are kept down to whole seconds: 0.5 minutes becomes 30 s.
    return std::chrono::seconds(static_cast<long long>(from_environment(name, fallback) * 60));
  };
  const auto at_end = minutes("KIVO_LONG_READ_END_MINUTES", 3);
  const auto read = minutes("KIVO_LONG_READ_MINUTES", 30);
  const auto after = minutes("KIVO_LONG_READ_AFTER_MINUTES", 2);
  auto& window = ScenarioWindow::shared();
  auto& page = window.page();
  FloodServer server;
  window.connect({"Long read", server.port(), "watch", {"#read"}});
  page.reload();
  page.wait_for(button("#read").inside(role("navigation")), 60s);
  page.open_conversation("#read");
  flood(server, page, "earlier", 500, 0);
  std::printf("%.0f lines a second into the shown channel: %lld s at the end of the log, %lld s read scrolled up, %lld s "
              "at the end again after \"Jump to latest\"\n",
              rate, static_cast<long long>(at_end.count()), static_cast<long long>(read.count()),
              static_cast<long long>(after.count()));
  // Declared after the server so that it is destroyed first, also when an exception leaves the
  // function: its thread writes through the server.
  Flow flow(server, "#read", rate);
  const Stretch end = watch_flow(window, flow, at_end, 10s, "at the end");
  const long long end_rows = page.run("return K.rows().length;").to_number<long long>();

  DesktopPointer pointer;
  point_at_log(pointer, page, window.program_pid());
  pointer.turn_wheel(-10);
  // The scrolled-up stretch must not start while the log still follows its end.
  page.wait_until("the log to leave its end", "!K.place().atBottom", "JSON.stringify(K.place())");
  const Stretch reading = watch_flow(window, flow, read, 60s, "scrolled up");
  // Counted before the jump, while the log is still scrolled up.
  const long long read_rows = page.run("return K.rows().length;").to_number<long long>();
  page.click(button("Jump to latest"));
  const Stretch back = watch_flow(window, flow, after, 10s, "after the jump");

  std::printf("web process memory (MiB): at the end peak %.1f, last %.1f; scrolled up peak %.1f, last %.1f (%.2fx the "
              "end's last); %lld s after \"Jump to latest\" %.1f (%.2fx)\n",
              end.peak_mib, end.last_mib, reading.peak_mib, reading.last_mib, reading.last_mib / end.last_mib,
              static_cast<long long>(after.count()), back.last_mib, back.last_mib / end.last_mib);
  std::printf("web process processor time a line over the last minute: at the end %.3f ms, scrolled up %.3f ms, after "
              "the jump %.3f ms\nrows in the log: at the end %lld, at the read's end %lld\n",
              end.cpu_ms_a_line, reading.cpu_ms_a_line, back.cpu_ms_a_line, end_rows, read_rows);
  return 0;
}

int measure_reading() {
  auto& window = ScenarioWindow::shared();
  auto& page = window.page();
  FloodServer server;
  window.connect({"Reading", server.port(), "watch", {"#read"}});
  page.reload();
  page.wait_for(button("#read").inside(role("navigation")), 60s);
  page.open_conversation("#read");
  flood(server, page, "earlier", 500, 0);

  std::printf("%zu lines at %.0f a second at the end of the log, before and after a read of %zu lines at %.0f a second:\n",
              end_lines, end_rate, read_lines, read_rate);
  measure_at_end(window, server, "before the read:");

  DesktopPointer pointer;
  point_at_log(pointer, page, window.program_pid());
  pointer.turn_wheel(-10);
  page.wait_until("the log to leave its end", "!K.place().atBottom", "JSON.stringify(K.place())");
  flood(server, page, "during the read", read_lines, read_rate);
  const long long widest = page.run("return K.rows().length;").to_number<long long>();
  page.click(button("Jump to latest"));
  // Leaves time for the jump's own work, which would otherwise run into the second figure.
  std::this_thread::sleep_for(1s);
  std::printf("  rows in the log at the read's end: %lld\n", widest);

  // Same line count and rate as the first time, so the two figures compare directly.
  measure_at_end(window, server, "after the read:");
  return 0;
}

}  // namespace kivo_scenarios
