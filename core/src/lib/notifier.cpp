#include "lib/notifier.hpp"

#include "runtime/notifier.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace kivo_core::lib {

namespace asio = boost::asio;

// The runtime's notifier without a home executor holds the permit and the coroutine waiters:
// each wait completes on its own executor, so a subscription may outlive any runtime that
// waited on it.
struct OnePermitNotifier::Waiters {
  runtime::Notifier notifier;
};

OnePermitNotifier::OnePermitNotifier() : waiters_(std::make_unique<Waiters>()) {}
OnePermitNotifier::~OnePermitNotifier() = default;

void OnePermitNotifier::notify() {
  waiters_->notifier.notify();
  // A blocking waiter counts itself before it looks for the permit, so either it finds the
  // permit just left or it is counted here. Taking the mutex orders this wake-up after its sleep.
  if (blocking_waiters_.load() > 0) {
    { std::lock_guard lock(mutex_); }
    woken_.notify_all();  // each one takes the permit or sleeps again
  }
}

void OnePermitNotifier::wait() {
  std::unique_lock lock(mutex_);
  blocking_waiters_.fetch_add(1);
  while (!waiters_->notifier.try_take()) woken_.wait(lock);
  blocking_waiters_.fetch_sub(1);
}

Awaitable<bool> OnePermitNotifier::async_wait() {
  if (waiters_->notifier.try_take()) co_return true;
  const auto [error] = co_await waiters_->notifier.async_wait(asio::as_tuple(asio::use_awaitable));
  if (error) co_return false;
  // The permit arrived while the awaiting task was being cancelled: nobody will look at this
  // answer, so the permit is put back for the next wait and the wait counts as cancelled.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    notify();
    co_return false;
  }
  co_return true;
}

}  // namespace kivo_core::lib
