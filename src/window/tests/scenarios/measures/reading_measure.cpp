#include "reading_measure.hpp"

#include "flood_server.hpp"
#include "../harness/desktop_pointer.hpp"
#include "../harness/log_pointer.hpp"
#include "../harness/process_stat.hpp"
#include "../harness/scenario_window.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace kivo_scenarios {
namespace {

using namespace std::chrono_literals;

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
    main += ticks_ms(thread_stat(pid, pid).cpu_ticks);
  }
  return {all, main};
}

// Floods `count` lines named `words` into the shown channel at `rate` a second and waits until
// the log holds the last of them.
void flood(FloodServer& server, PageDriver& page, const std::string& words, std::size_t count, double rate) {
  if (!server.flood("#read", count, [&](std::size_t i) { return words + " " + std::to_string(i); }, rate))
    throw ScenarioFailure("the server lost its client");
  page.log().wait_for_row(words + " " + std::to_string(count - 1), 120s);
}

// Lines at the end of the log: the web process's processor time a line, printed.
void measure_at_end(ScenarioWindow& window, FloodServer& server, const std::string& when) {
  auto& page = window.page();
  page.log().wait_at_bottom();
  const auto before = page_cpu(window);
  flood(server, page, "at the end " + when, end_lines, end_rate);
  std::this_thread::sleep_for(500ms);
  const auto after = page_cpu(window);
  const long long rows = page.run("return K.rows().length;").to_number<long long>();
  std::printf("  %-22s web process %.2f ms a line (its main thread %.2f ms); rows in the log: %lld\n", when.c_str(),
              (after.first - before.first) / end_lines, (after.second - before.second) / end_lines, rows);
}

}  // namespace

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
  std::this_thread::sleep_for(1s);
  std::printf("  rows in the log at the read's end: %lld\n", widest);

  measure_at_end(window, server, "after the read:");
  return 0;
}

}  // namespace kivo_scenarios
