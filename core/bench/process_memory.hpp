#pragma once
// This process's memory as /proc/self/status tells it, for the benchmarks' counters.

#include <fstream>
#include <string>
#include <string_view>

namespace kivo_bench {

// The value of a memory line of /proc/self/status ("VmRSS:", "VmHWM:") in MiB; 0 when absent.
inline double status_mib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace kivo_bench
