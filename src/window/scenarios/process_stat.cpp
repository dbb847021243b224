#include "process_stat.hpp"

#include <fstream>
#include <sstream>

namespace kivo_scenarios {

ProcessStat process_stat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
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

}  // namespace kivo_scenarios
