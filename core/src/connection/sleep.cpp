/*
 * Builds the wait from a steady timer made anew on each call, so concurrent waits share no state.
 */
#include "connection/sleep.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo_core::connection {

namespace asio = boost::asio;

Sleep timer_sleep() {
  return [](std::chrono::steady_clock::duration duration) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Cancelling the wait yields an error code, which is dropped, not an exception.
    timer.expires_after(duration);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  };
}

}  // namespace kivo_core::connection
