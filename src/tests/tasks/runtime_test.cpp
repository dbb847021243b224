#include "tasks/runtime.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace kivo_desktop {
namespace {

// The cores a thread confined to the first `count` of the ones it may use counts as usable.
unsigned usable_when_confined_to(int count) {
  unsigned seen = 0;
  std::thread confined([&] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &narrowed);
        ++kept;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    seen = Runtime::usable_cores();
  });
  confined.join();
  return seen;
}

// The task threads follow the cores the program is let run on (taskset, a container's CPU set),
// not the machine's count: eight threads taking turns on two cores hand each task over with a
// wake and a switch.
TEST(RuntimeTest, CountsTheCoresItMayRunOnNotTheMachines) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int total = CPU_COUNT(&allowed);
  EXPECT_EQ(Runtime::usable_cores(), static_cast<unsigned>(total));
  for (const int count : std::vector<int>{1, 2, total})
    if (count <= total) EXPECT_EQ(usable_when_confined_to(count), static_cast<unsigned>(count)) << count;
}

}  // namespace
}  // namespace kivo_desktop
