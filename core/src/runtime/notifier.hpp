#pragma once
// A wake-up that stores one permit: notify() while nobody waits is remembered once and
// consumed by the next wait. Thread-safe; notify() never blocks. Waits are Asio operations that
// honour cancellation (a cancelled wait completes with operation_aborted and takes no permit),
// so they can lose a race without harm. This is the one waiting primitive under the queues,
// one-shot replies and watched values.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

namespace kivo_core::runtime {

namespace asio = boost::asio;

class Notifier {
 public:
  explicit Notifier(const asio::any_io_executor& executor);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Wakes the longest waiter, or stores the permit when nobody waits (a second stored permit is
  // the same as one).
  void notify() noexcept;

  // Consumes a stored permit without waiting; false when there is none.
  [[nodiscard]] bool try_take() noexcept;

  // Asio operation with signature void(error_code): success when a permit was taken,
  // operation_aborted when the wait was cancelled or the notifier destroyed.
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, Notifier* self) {
          self->start(asio::any_completion_handler<void(boost::system::error_code)>(std::move(handler)));
        },
        token, this);
  }

  // The same as a coroutine. When the awaiting task was cancelled while the permit was already
  // on its way (a race lost at the same moment it was won), the permit is put back and the
  // answer is operation_aborted: whatever the permit announced is left for the next wait.
  asio::awaitable<boost::system::error_code> wait() {
    auto [ec] = co_await async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        notify();
        co_return asio::error::operation_aborted;
      }
    }
    co_return ec;
  }

 private:
  struct State;
  void start(asio::any_completion_handler<void(boost::system::error_code)> handler);
  std::shared_ptr<State> state_;
};

}  // namespace kivo_core::runtime
