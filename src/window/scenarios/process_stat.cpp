#include "process_stat.hpp"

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

double ticks_ms(long long ticks) { return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)); }

}  // namespace kivo_scenarios
