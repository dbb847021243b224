/*
 * Reads the kernel's memory figures for the window's processes and prints them around two
 * workloads. measure_memory compares an idle window with one whose open channel holds 10 000
 * lines, while measure_growth samples the page during a paced flood and the minute after it. Both
 * go through figures_of, summed either over the program's processes or over the page's own. In
 * each, the window connects, the page is reloaded and the channel opened before the counted lines
 * are sent, and the closing figures wait until the lines are stored and the last one has its row.
 */
#include "memory_measure.hpp"

#include "flood_server.hpp"
#include "../harness/chat_client.hpp"
#include "../harness/irc_server.hpp"
#include "../harness/scenario_window.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kivo_scenarios {

namespace {

// Amounts in KiB, divided by 1024 only when printed; a figure that isn't read stays 0.
struct Figures {
  long rss_kib = 0;
  long pss_kib = 0;
  long anonymous_kib = 0;
};

// A process that has ended by now has no file to open: the loop then reads nothing and the result
// is all zeros, not an error.
Figures figures_of(pid_t pid) {
  Figures out;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    std::istringstream words(line);
    std::string key;
    long kib = 0;
    // The rollup's first line is an address range whose second word isn't a number, so kib becomes
    // 0 and the key matches none of the names below.
    words >> key >> kib;
    if (key == "Rss:") out.rss_kib = kib;
    if (key == "Pss:") out.pss_kib = kib;
    if (key == "Anonymous:") out.anonymous_kib = kib;
  }
  return out;
}

void print_processes(ScenarioWindow& window, const char* title) {
  std::printf("== %s\n%-24s%10s%10s%10s\n", title, "process", "RSS MiB", "PSS MiB", "anon MiB");
  Figures all;
  for (const auto& [pid, name] : window.program_processes()) {
    const Figures f = figures_of(pid);
    all.rss_kib += f.rss_kib;
    all.pss_kib += f.pss_kib;
    std::printf("%-24s%10.1f%10.1f%10.1f\n", name.c_str(), f.rss_kib / 1024.0, f.pss_kib / 1024.0,
                f.anonymous_kib / 1024.0);
  }
  // A page shared by several processes counts in full in each one's RSS but is split between them
  // in PSS, so the RSS sum can exceed the memory really in use. Anonymous memory isn't summed
  // here.
  std::printf("%-24s%10.1f%10.1f\n", "all", all.rss_kib / 1024.0, all.pss_kib / 1024.0);
  std::fflush(stdout);
}

// The page's web processes together.
Figures page_figures(ScenarioWindow& window) {
  // PSS is left out of this sum, so pss_kib stays 0 in the result.
  Figures all;
  for (const pid_t pid : window.page_processes()) {
    const Figures f = figures_of(pid);
    all.rss_kib += f.rss_kib;
    all.anonymous_kib += f.anonymous_kib;
  }
  return all;
}

}  // namespace

double from_environment(const char* name, double fallback) {
  const char* text = std::getenv(name);
  // strtod gives 0 for text that doesn't start with a number, so unset, malformed, zero and
  // negative values all end in the fallback.
  const double value = text != nullptr ? std::strtod(text, nullptr) : 0;
  return value > 0 ? value : fallback;
}

long page_rss_kib(ScenarioWindow& window) { return page_figures(window).rss_kib; }

void measure_growth() {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const auto lines = static_cast<std::size_t>(from_environment("KIVO_GROWTH_LINES", 100'000));
  const double rate = from_environment("KIVO_GROWTH_RATE", 250);
  // An odd count leaves the extra line to the second flood: 5 lines split into 2 and 3.
  const std::size_t half = lines / 2;
  auto& window = ScenarioWindow::shared();
  auto& page = window.page();
  FloodServer server;
  const auto id = window.connect({"Growth", server.port(), "watch", {"#shown", "#unshown"}});
  page.reload();
  // With KIVO_GROWTH_MONITOR=1 the Channel Monitor view is opened once first: from then on it
  // gathers every line of both channels too.
  const bool monitor = from_environment("KIVO_GROWTH_MONITOR", 0) > 0;
  if (monitor) {
    page.click(button("Menu"));
    page.click(role("menuitem", "Channel Monitor"));
    // The wait holds the run back until the navigation marks the view as current, so it is open
    // before the first line arrives.
    Locator open_view = css("nav [aria-current=page]");
    open_view.text = "Channel Monitor";
    page.wait_for(open_view);
  }
  // Each channel opened once and its first line shown: the second stays shown.
  for (const std::string channel : {"#unshown", "#shown"}) {
    page.open_conversation(channel);
    server.say(channel, channel + " warm-up");
    page.log().wait_for_row(channel + " warm-up");
  }

  const auto text = [](const char* channel, std::size_t i) {
    return std::string("line ") + std::to_string(i) + " into " + channel + ", long enough to look like a message in a channel";
  };
  std::atomic<std::size_t> written = 0;
  std::atomic<bool> done = false;
  std::thread flooder([&] {
    // The count rises while a line is composed, so it can run slightly ahead of the socket. The
    // second flood adds half, which keeps the printed number climbing: by default its first line
    // makes it 50 001.
    server.flood("#shown", half, [&](std::size_t i) { written = i + 1; return text("#shown", i); }, rate);
    server.flood("#unshown", lines - half, [&](std::size_t i) { written = half + i + 1; return text("#unshown", i); }, rate);
    done = true;
  });

  const auto start = Clock::now();
  std::printf("%zu lines at %.0f a second: the first %zu into the shown channel, the rest into a joined channel not "
              "shown%s; then a minute idle\n%8s%10s%10s%10s\n",
              lines, rate, half, monitor ? " (the Channel Monitor view opened before)" : "", "s", "lines", "RSS MiB",
              "anon MiB");
  const auto print = [&] {
    const Figures f = page_figures(window);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%8.0f%10zu%10.1f%10.1f\n", seconds, written.load(), f.rss_kib / 1024.0, f.anonymous_kib / 1024.0);
    std::fflush(stdout);
  };
  print();
  auto next = start + 10s;
  while (!done) {
    std::this_thread::sleep_for(100ms);
    if (Clock::now() >= next) {
      print();
      // Stepping from the planned time, not from now, keeps the 100 ms polls from pushing the rows
      // ever later.
      next += 10s;
    }
  }
  flooder.join();
  if (!window.wait_stored(id, "#unshown", lines - half, 120s)) throw ScenarioFailure("the lines were not all stored");
  // Numbering starts at 0, so by default the last shown line is 49999.
  page.log().wait_for_row(text("#shown", half - 1), 60s);
  std::printf("all lines stored; idle:\n");
  const auto idle_end = Clock::now() + 60s;
  while (Clock::now() < idle_end) {
    std::this_thread::sleep_until(std::min(next, idle_end));
    if (Clock::now() >= next) {
      print();
      next += 10s;
    }
  }
  print();
}

void measure_memory() {
  using namespace std::chrono_literals;
  constexpr std::size_t lines = 10'000;
  constexpr auto idle = 30s;
  auto& irc = IrcServer::shared();
  auto& window = ScenarioWindow::shared();
  std::this_thread::sleep_for(idle);
  print_processes(window, "idle 30 s, no server connected");

  // The server lets one client send a few hundred lines at a burst: the lines come from 25
  // people, 400 each, in batches its receive queue holds.
  constexpr std::size_t people = 25;
  // Must divide each person's 400 lines evenly, here into two batches: with 300 the loop would
  // send 600 each and overshoot the total.
  constexpr std::size_t batch = 200;
  std::vector<std::unique_ptr<ChatClient>> talkers;
  for (std::size_t p = 0; p < people; ++p) {
    talkers.push_back(std::make_unique<ChatClient>(irc.port(), "talker" + std::to_string(p)));
    talkers.back()->join("#memory");
  }
  const auto id = window.connect({"Memory", irc.port(), "keeper", {"#memory"}});
  window.page().reload();
  // Lines sent before keeper has joined wouldn't reach it, and the stored count would fall short.
  talkers.front()->wait_for_member("#memory", "keeper");
  window.page().open_conversation("#memory");
  std::size_t next = 0;
  for (auto& talker : talkers) {
    for (std::size_t sent = 0; sent < lines / people; sent += batch) {
      // One counter runs on across all talkers: the second starts at 400 and the last line is
      // 9999, the row awaited below.
      talker->say_many("#memory", batch, [&next](std::size_t) {
        return "line " + std::to_string(next++) + " of the memory figure, long enough to look like a message in a channel";
      });
    }
  }
  if (!window.wait_stored(id, "#memory", lines, 300s)) throw ScenarioFailure("the lines were not all stored");
  window.page().log().wait_for_row("line " + std::to_string(lines - 1) + " of the memory figure", 60s);
  std::this_thread::sleep_for(idle);
  print_processes(window, "one server connected, 10 000 lines in the open channel's log, idle 30 s");
}

}  // namespace kivo_scenarios
