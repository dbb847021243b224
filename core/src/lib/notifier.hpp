#pragma once
// A wake-up that stores at most one permit: a notification that finds nobody waiting leaves the
// permit, and the next wait takes it and returns at once; any number of such notifications still
// leave one permit. Each notification wakes at most one waiter.
//
// It can be waited on blocking (threads, tests) or from a coroutine; a coroutine wait is resumed
// on its own executor, never inside notify().

#include "lib/awaitable_fwd.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace kivo_core::lib {

class OnePermitNotifier {
 public:
  OnePermitNotifier();
  ~OnePermitNotifier();
  OnePermitNotifier(const OnePermitNotifier&) = delete;
  OnePermitNotifier& operator=(const OnePermitNotifier&) = delete;

  // Wakes a waiter, or leaves the permit when nobody waits. Never blocks for long: safe to call
  // while holding other locks.
  void notify();

  // Blocks the calling thread until a permit is there, and takes it.
  void wait();

  // Waits without blocking a thread until a permit is there, and takes it: true. False when the
  // wait was cancelled through the awaiting coroutine's cancellation slot; no permit is taken.
  [[nodiscard]] Awaitable<bool> async_wait();

 private:
  struct Waiters;
  std::unique_ptr<Waiters> waiters_;  // holds the permit and the coroutine waiters
  // Blocking waiters sleep on the condition variable; notify() touches it only when there are any.
  std::atomic<std::size_t> blocking_waiters_{0};
  std::mutex mutex_;
  std::condition_variable woken_;
};

}  // namespace kivo_core::lib
