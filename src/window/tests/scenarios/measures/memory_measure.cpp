#include "memory_measure.hpp"

#include "../harness/chat_client.hpp"
#include "../harness/irc_server.hpp"
#include "../harness/scenario_window.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace kivo_scenarios {

namespace {

struct Figures {
  long rss_kib = 0;
  long pss_kib = 0;
  long anonymous_kib = 0;
};

Figures figures_of(pid_t pid) {
  Figures out;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    std::istringstream words(line);
    std::string key;
    long kib = 0;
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
  std::printf("%-24s%10.1f%10.1f\n", "all", all.rss_kib / 1024.0, all.pss_kib / 1024.0);
  std::fflush(stdout);
}

}  // namespace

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
  constexpr std::size_t batch = 200;
  std::vector<std::unique_ptr<ChatClient>> talkers;
  for (std::size_t p = 0; p < people; ++p) {
    talkers.push_back(std::make_unique<ChatClient>(irc.port(), "talker" + std::to_string(p)));
    talkers.back()->join("#memory");
  }
  const auto id = window.connect({"Memory", irc.port(), "keeper", {"#memory"}});
  window.page().reload();
  talkers.front()->wait_for_member("#memory", "keeper");
  window.page().open_conversation("#memory");
  std::size_t next = 0;
  for (auto& talker : talkers) {
    for (std::size_t sent = 0; sent < lines / people; sent += batch) {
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
