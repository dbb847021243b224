#pragma once
// One X server for the whole test binary, started on a free display before the first test and
// stopped after the last; its number goes to DISPLAY for every window and child process.

#include <sys/types.h>

#include <string>

namespace kivo_window_testing {

class VirtualDisplay {
 public:
  // Starts Xvfb and waits until it has named its display. False when it cannot be started.
  bool start();
  void stop();
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace kivo_window_testing
