#pragma once
// A stand-in for a desktop's status-notifier watcher: it owns org.kde.StatusNotifierWatcher on a
// bus, takes the items' registrations and says whether a host (a panel that shows the items) is
// registered with it. It serves from a thread of its own, so the test may block meanwhile.

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo_window_testing {

class FakeTrayWatcher {
 public:
  // Returns once the name is owned on the bus at `address`, or could not be.
  FakeTrayWatcher(std::string address, bool with_host);
  // Gives the name up, and only then returns.
  ~FakeTrayWatcher();
  FakeTrayWatcher(const FakeTrayWatcher&) = delete;
  FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

  // Whether it owns the watcher's name; else what went wrong.
  [[nodiscard]] bool serving() const { return serving_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }
  // The items registered with it so far.
  [[nodiscard]] std::vector<std::string> items() const;

 private:
  void serve(const std::string& address);
  GVariant* property(const char* name) const;
  void call(GDBusMethodInvocation* invocation, const char* method, GVariant* parameters);

  bool with_host_;
  GMainContext* context_ = nullptr;
  std::atomic<bool> stopping_{false};
  GDBusConnection* connection_ = nullptr;
  bool serving_ = false;
  std::string failure_;
  mutable std::mutex mutex_;
  std::condition_variable started_;
  bool started_flag_ = false;
  std::vector<std::string> items_;
  std::thread thread_;
};

}  // namespace kivo_window_testing
