#pragma once
// A desktop notification service (org.freedesktop.Notifications) on a session bus, for the tests
// and the measures: a desktop shows the notifications the program asks for, and each one is a
// call on the bus. It answers on a thread of its own, a Notify call `answer_after` it came (as a
// desktop busy drawing would; the calls overlap), and keeps what the last one asked for. It
// leaves the bus when the object goes.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace kivo_window_testing {

struct ShownNotification {
  std::string app_name;
  std::string summary;
  std::string body;
  std::string sound;  // the "sound-name" hint; empty when none
};

class NotificationService {
 public:
  // On the bus at `bus_address`, or on the session bus when it is empty.
  explicit NotificationService(std::chrono::milliseconds answer_after = {}, const std::string& bus_address = {});
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Whether it holds the service's name on the bus.
  [[nodiscard]] bool running() const;
  // How many notifications it was asked for, and the last one.
  [[nodiscard]] int asked() const { return asked_; }
  [[nodiscard]] ShownNotification last() const;

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
  std::chrono::milliseconds answer_after_;
  std::atomic<int> asked_ = 0;
  mutable std::mutex last_mutex_;
  ShownNotification last_;
};

}  // namespace kivo_window_testing
