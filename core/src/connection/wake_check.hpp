#pragma once
// Notices that the computer was suspended and resumed: every few seconds it compares how far
// the wall clock moved with how far the monotonic clock moved, and the monotonic clock stands
// still while the computer sleeps.

#include "lib/awaitable_fwd.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace kivo_core::connection {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The wall-clock and monotonic stamps of the previous tick.
class WakeStamps {
 public:
  static constexpr std::chrono::seconds tolerance{30};

  WakeStamps(std::chrono::system_clock::time_point wall, std::chrono::steady_clock::time_point mono)
      : wall_(wall), mono_(mono) {}

  // Takes one tick's readings as the new stamps; true when the wall clock moved on by more
  // than the monotonic clock plus the tolerance. A wall clock that went back only moves the
  // stamps.
  bool observe(std::chrono::system_clock::time_point wall, std::chrono::steady_clock::time_point mono);

 private:
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
};

// The tick after one that was due at `due` and taken at `now`: one period on, or, when the
// tick came later than that, the first point of the schedule after `now` (missed ticks are
// skipped, never caught up).
[[nodiscard]] std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point due,
                                                              std::chrono::steady_clock::time_point now,
                                                              std::chrono::steady_clock::duration period);

class WakeCheck {
 public:
  struct Clocks {
    std::shared_ptr<const WallClock> wall;  // none: the system clock
    MonotonicClock monotonic;               // empty: the steady clock
    std::chrono::steady_clock::duration interval = std::chrono::seconds(5);
  };

  // Reads both clocks for the first stamps; the first tick is due at once.
  WakeCheck(const boost::asio::any_io_executor& executor, Clocks clocks);
  ~WakeCheck();
  WakeCheck(const WakeCheck&) = delete;
  WakeCheck& operator=(const WakeCheck&) = delete;

  // Completes at the first tick that notices a resume. A tick is seen by one call only; a call
  // that is cancelled while it waits loses nothing.
  lib::Awaitable<void> woke();

  // For races: completes once a resume has been noticed, leaving it noticed for take(); false
  // when the wait was cancelled first.
  lib::Awaitable<bool> noticed();
  // True (once) when a resume was noticed and not yet taken.
  [[nodiscard]] bool take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo_core::connection
