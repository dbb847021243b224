#pragma once
// A process's line in /proc/<pid>/stat, read as the scenarios need it.

#include <sys/types.h>

#include <string>

namespace kivo_scenarios {

struct ProcessStat {
  bool found = false;
  std::string name;       // the short command name, which may hold spaces
  pid_t parent = -1;
  long long cpu_ticks = 0;  // user and system time of all its threads, in clock ticks
};

ProcessStat process_stat(pid_t pid);
// The same for one thread of a process (its main thread when `thread` is the process itself).
ProcessStat thread_stat(pid_t pid, pid_t thread);
// Clock ticks in milliseconds.
double ticks_ms(long long ticks);

}  // namespace kivo_scenarios
