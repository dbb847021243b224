/*
 * Measures how much processor time the program's processes use while no messages arrive. It
 * connects the window five times to the shared IRC server, with one channel each, waits until a
 * watching client has seen every join, lets start-up work settle, and then takes two readings of a
 * minute each, with and without a focused field.
 */
#include "idle_measure.hpp"

#include "../chat_client.hpp"
#include "../process_stat.hpp"
#include "../irc_server.hpp"
#include "../scenario_window.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kivo_scenarios {

namespace {

void print_use(ScenarioWindow& window, const char* title) {
  using namespace std::chrono_literals;
  constexpr auto idle = 60s;
  // The list is taken once, so the readings before and after pair up by index; a process started
  // during the wait is not counted.
  const auto processes = window.program_processes();
  std::vector<long long> before;
  for (const auto& process : processes) before.push_back(process_stat(process.first).cpu_ticks);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(idle);
  // The time really slept, which can exceed the minute asked for, is what the shares are divided
  // by.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("%s, %.0f s:\n", title, seconds);
  double all = 0;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    // At 100 ticks a second, 30 more ticks are 0.3 s of processor time, printed as 0.50 % over 60
    // s.
    const double used = static_cast<double>(process_stat(processes[i].first).cpu_ticks - before[i]) * tick;
    all += used;
    std::printf("  %-24s %6.2f %% of one core\n", processes[i].second.c_str(), 100.0 * used / seconds);
  }
  std::printf("  %-24s %6.2f %% of one core\n", "all", 100.0 * all / seconds);
  // Shows this reading before the next long wait, even when the output is buffered into a pipe.
  std::fflush(stdout);
}

}  // namespace

void measure_idle() {
  using namespace std::chrono_literals;
  constexpr int servers = 5;
  auto& irc = IrcServer::shared();
  auto& window = ScenarioWindow::shared();
  ChatClient watcher(irc.port(), "watcher");
  for (int i = 0; i < servers; ++i) {
    const std::string channel = "#idle" + std::to_string(i);
    watcher.join(channel);
    window.connect({"Idle " + std::to_string(i), irc.port(), "sitter" + std::to_string(i), {channel}});
  }
  window.page().reload();
  for (int i = 0; i < servers; ++i) watcher.wait_for_member("#idle" + std::to_string(i), "sitter" + std::to_string(i));
  window.page().open_conversation("#idle0");
  std::this_thread::sleep_for(10s);  // let the start-up's work end
  print_use(window, "5 servers connected, a channel open with its message field focused, nothing arriving");
  // The blinking caret repaints the window twice a second; without it, what is left is the
  // page's own clock and the engine's housekeeping.
  window.page().run("document.activeElement && document.activeElement.blur();");
  print_use(window, "the same with nothing focused");
}

}  // namespace kivo_scenarios
