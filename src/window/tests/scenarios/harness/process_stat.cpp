#include "process_stat.hpp"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kivo_scenarios {

namespace {

ProcessStat read_stat(const std::string& path) {
  std::ifstream stat(path);
  std::string line;
  std::getline(stat, line);
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  ProcessStat out;
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  out.found = true;
  out.name = line.substr(open + 1, close - open - 1);
  // After the name come plain numbers: state, parent, ... then user and system time as the
  // 14th and 15th fields of the line.
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  fields >> state >> out.parent;
  out.ended = state == "Z" || state == "X";
  std::string skip;
  for (int field = 5; field < 14; ++field) fields >> skip;
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  out.cpu_ticks = user + system;
  return out;
}

}  // namespace

ProcessStat process_stat(pid_t pid) { return read_stat("/proc/" + std::to_string(pid) + "/stat"); }

ProcessStat thread_stat(pid_t pid, pid_t thread) {
  return read_stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/stat");
}

ProcessorTime own_processors_time() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  ProcessorTime out;
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    // "cpuN user nice system idle iowait irq softirq steal ..."; the line "cpu " sums them all.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
    std::istringstream fields(line.substr(3));
    int processor = -1;
    fields >> processor;
    if (processor < 0 || processor >= CPU_SETSIZE || !CPU_ISSET(processor, &allowed)) continue;
    long long value = 0;
    for (int field = 0; field < 8 && fields >> value; ++field) {
      out.total += value;
      if (field != 3 && field != 4) out.busy += value;  // idle and waiting for the disk
    }
    ++out.processors;
  }
  return out;
}

double busy_share(const ProcessorTime& before, const ProcessorTime& after) {
  const long long total = after.total - before.total;
  return total > 0 ? static_cast<double>(after.busy - before.busy) / static_cast<double>(total) : 0;
}

double ticks_ms(long long ticks) { return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)); }

}  // namespace kivo_scenarios
