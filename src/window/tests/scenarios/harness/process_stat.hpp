#pragma once
// A process's line in /proc/<pid>/stat, read as the scenarios need it.

#include <sys/types.h>

#include <string>

namespace kivo_scenarios {

struct ProcessStat {
  bool found = false;
  bool ended = false;     // it has ended and waits to be reaped
  std::string name;       // the short command name, which may hold spaces
  pid_t parent = -1;
  long long cpu_ticks = 0;  // user and system time of all its threads, in clock ticks
};

ProcessStat process_stat(pid_t pid);
// The same for one thread of a process (its main thread when `thread` is the process itself).
ProcessStat thread_stat(pid_t pid, pid_t thread);
// Clock ticks in milliseconds.
double ticks_ms(long long ticks);

// The time the processors this process may run on have spent, busy and in all, in clock ticks
// since start-up (/proc/stat): how busy they were between two readings, whoever kept them busy.
struct ProcessorTime {
  int processors = 0;
  long long busy = 0;
  long long total = 0;
};
ProcessorTime own_processors_time();
// The share (0-1) of the time between two readings that the processors were busy.
double busy_share(const ProcessorTime& before, const ProcessorTime& after);

}  // namespace kivo_scenarios
