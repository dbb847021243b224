#pragma once
// A wake-up that stores one permit: notify() while nobody waits is remembered once and
// consumed by the next wait. Thread-safe; notify() never blocks. Waits are Asio operations that
// honour cancellation (a cancelled wait completes with operation_aborted and takes no permit),
// so they can lose a race without harm. This is the one waiting primitive under the queues,
// one-shot replies and watched values.

#include <boost/asio/any_completion_executor.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <utility>

namespace kivo_core::runtime {

namespace asio = boost::asio;

class Notifier {
 public:
  // Completions run on each waiter's own executor; `executor` serves handlers that have none,
  // and must keep running while such a handler waits.
  explicit Notifier(const asio::any_io_executor& executor);
  // Without a home executor: each completion runs on the waiter's own executor (never inside
  // notify()), so nothing else has to run, and the notifier may outlive the runtimes that waited
  // on it.
  Notifier();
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
          // The completion is sent to the handler's executor directly, as a continuation: it
          // must not run inline, inside notify() or inside the cancellation that ends the wait.
          auto executor = asio::get_associated_executor(handler, self->fallback_);
          asio::any_completion_executor target(asio::prefer(asio::prefer(executor, asio::execution::blocking.never),
                                                            asio::execution::relationship.continuation));
          self->start(asio::any_completion_handler<void(boost::system::error_code)>(std::move(handler)),
                      std::move(target));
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

  // Completes once a permit is stored, leaving it stored for try_take(): for the one waiter of a
  // notifier that races it against other sources. A wait that takes the permit inside a race
  // loses it when another source wins first; this one puts it back before anything else runs.
  asio::awaitable<boost::system::error_code> ready() {
    const auto ec = co_await wait();
    if (!ec) notify();
    co_return ec;
  }

 private:
  struct State;
  void start(asio::any_completion_handler<void(boost::system::error_code)> handler,
             asio::any_completion_executor executor);
  asio::any_io_executor fallback_;  // for handlers without an executor of their own
  std::shared_ptr<State> state_;
};

}  // namespace kivo_core::runtime
