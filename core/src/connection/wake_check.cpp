/*
 * Runs a timer loop that compares two clocks at each tick. noticed() waits for ticks, hands the
 * readings to WakeStamps::observe and latches a hit in a flag; take() clears the flag, and woke()
 * combines the two. The flag, the stamps and the due time live in Impl, outside the coroutine
 * frames, so a wait can be cancelled and begun again where it stopped.
 */
#include "connection/wake_check.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace kivo_core::connection {

namespace asio = boost::asio;
using std::chrono::steady_clock;
using std::chrono::system_clock;

bool WakeStamps::observe(system_clock::time_point wall, steady_clock::time_point mono) {
  // The earlier wall time becomes the new base; with the old one kept, a clock set back by an hour
  // would hide resumes until it had caught up.
  if (wall < wall_) {
    wall_ = wall;
    mono_ = mono;
    return false;
  }
  const auto wall_elapsed = wall - wall_;
  const auto mono_elapsed = mono > mono_ ? mono - mono_ : steady_clock::duration::zero();
  wall_ = wall;
  mono_ = mono;
  // With 5 s on the monotonic clock, 36 s of wall time is a resume and exactly 35 s is not. A wall
  // clock set forward far enough counts as well.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(wall_elapsed) >
         std::chrono::duration_cast<std::chrono::nanoseconds>(mono_elapsed) + tolerance;
}

steady_clock::time_point next_tick(steady_clock::time_point due, steady_clock::time_point now,
                                   steady_clock::duration period) {
  // Also keeps a zero period out of the division below.
  if (period <= steady_clock::duration::zero()) return now;
  const auto next = due + period;
  if (now < next) return next;
  // Due at 0 s with a 5 s period and taken at 12 s: 12 / 5 + 1 = 3 periods, so 15 s. Taken at
  // exactly 10 s it is 15 s too, strictly after `now`.
  return due + period * ((now - due) / period + 1);
}

struct WakeCheck::Impl {
  // `stamps` is initialised by reading through `clocks`, so `clocks` must stay declared before it.
  Impl(const asio::any_io_executor& executor, Clocks c)
      : clocks(std::move(c)), timer(executor), stamps(read_wall(), read_mono()), due(steady_clock::now()) {}

  system_clock::time_point read_wall() const { return clocks.wall ? (*clocks.wall)() : system_clock::now(); }
  steady_clock::time_point read_mono() const { return clocks.monotonic ? clocks.monotonic() : steady_clock::now(); }

  Clocks clocks;
  asio::steady_timer timer;
  WakeStamps stamps;
  // Kept on the real steady clock even when a substitute monotonic clock is given, because the
  // timer waits on that one.
  steady_clock::time_point due;
  bool pending = false;
};

WakeCheck::WakeCheck(const asio::any_io_executor& executor, Clocks clocks)
    : impl_(std::make_unique<Impl>(executor, std::move(clocks))) {}

WakeCheck::~WakeCheck() = default;

asio::awaitable<bool> WakeCheck::noticed() {
  Impl& s = *impl_;
  while (!s.pending) {
    // Setting the expiry cancels a wait still pending on this timer, so only one call at a time
    // may wait here.
    s.timer.expires_at(s.due);
    auto [ec] = co_await s.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;  // cancelled: the tick is still due for the next call
    s.due = next_tick(s.due, steady_clock::now(), s.clocks.interval);
    // No suspension point lies between moving the stamps and setting the flag, so a cancellation
    // cannot lose a resume that the stamps have already absorbed.
    if (s.stamps.observe(s.read_wall(), s.read_mono())) s.pending = true;
  }
  co_return true;
}

bool WakeCheck::take() { return std::exchange(impl_->pending, false); }

asio::awaitable<void> WakeCheck::woke() {
  for (;;) {
    // Checked before waiting, so a resume latched by an earlier noticed() completes this call at
    // once.
    if (take()) co_return;
    const bool waited = co_await noticed();
    if (!waited) co_return;  // cancelled
  }
}

}  // namespace kivo_core::connection
