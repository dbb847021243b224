#include "lib/notifier.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace kivo_core::lib {

namespace asio = boost::asio;

namespace {

// The channel's own execution context. A waiting coroutine is resumed on its own executor, and
// the channel keeps that executor's context busy while it waits; this context only counts. It
// lives as long as the process, so a notifier may outlive any runtime that waited on it.
const asio::any_io_executor& home() {
  static auto* const context = new asio::io_context(1);  // never destroyed, never run
  static const asio::any_io_executor executor = context->get_executor();
  return executor;
}

}  // namespace

// A channel of one slot holds the permit: try_send leaves it (and fails when it is already
// there), a receive takes it. Completions are posted to the waiter's executor, never run inside
// try_send.
struct OnePermitNotifier::Channel {
  Channel() : slot(home(), 1) {}
  bool take() {
    return slot.try_receive([](boost::system::error_code) {});
  }
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot;
};

OnePermitNotifier::OnePermitNotifier() : channel_(std::make_unique<Channel>()) {}
OnePermitNotifier::~OnePermitNotifier() = default;

void OnePermitNotifier::notify() {
  (void)channel_->slot.try_send(boost::system::error_code{});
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
  while (!channel_->take()) woken_.wait(lock);
  blocking_waiters_.fetch_sub(1);
}

Awaitable<bool> OnePermitNotifier::async_wait() {
  if (channel_->take()) co_return true;
  const auto [error] = co_await channel_->slot.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

}  // namespace kivo_core::lib
