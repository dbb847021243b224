#pragma once
// A desktop notification service (org.freedesktop.Notifications) on a session bus, for the tests
// and the measures: a desktop shows the notifications the program asks for, and each one is a
// call on the bus. It answers on a thread of its own, a Notify call `answer_after` it came (as a
// desktop busy drawing would; the calls overlap), and keeps what each one asked for. It announces
// the capabilities it is given. It leaves the bus when the object goes.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  explicit NotificationService(std::chrono::milliseconds answer_after = {}, const std::string& bus_address = {},
                               std::vector<std::string> capabilities = {"body"});
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Whether it holds the service's name on the bus.
  [[nodiscard]] bool running() const;
  // How many notifications it was asked for, and the last one.
  [[nodiscard]] int asked() const { return asked_; }
  [[nodiscard]] ShownNotification last() const;
  // Every notification asked for, oldest first.
  [[nodiscard]] std::vector<ShownNotification> shown() const;
  // How many times it was asked for its capabilities.
  [[nodiscard]] int asked_capabilities() const { return asked_capabilities_; }

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
  std::chrono::milliseconds answer_after_;
  std::vector<std::string> capabilities_;
  std::atomic<int> asked_ = 0;
  std::atomic<int> asked_capabilities_ = 0;
  mutable std::mutex shown_mutex_;
  std::vector<ShownNotification> shown_;
};

}  // namespace kivo_window_testing
