#pragma once
// Time limits: an operation raced against a timer. When the timer wins, the operation is
// cancelled and the answer is RuntimeError::DeadlineElapsed ("deadline has elapsed").

#include "base/result.hpp"
#include "runtime/errors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <type_traits>
#include <utility>
#include <variant>

namespace kivo_core::runtime {

namespace asio = boost::asio;

namespace detail {

template <class T>
struct TimedResult {
  using type = Result<T, boost::system::error_code>;
  static type from(T&& value) { return type(boost::system::in_place_value, std::move(value)); }
};

// An operation that already answers Result<U, error_code> keeps that shape.
template <class U>
struct TimedResult<Result<U, boost::system::error_code>> {
  using type = Result<U, boost::system::error_code>;
  static type from(type&& value) { return std::move(value); }
};

template <>
struct TimedResult<void> {
  using type = Result<void, boost::system::error_code>;
};

// An operation that answers a bare error_code becomes Result<void, error_code>.
template <>
struct TimedResult<boost::system::error_code> {
  using type = Result<void, boost::system::error_code>;
  static type from(boost::system::error_code&& ec) {
    if (ec) return ec;
    return {};
  }
};

}  // namespace detail

template <class T>
using Timed = typename detail::TimedResult<T>::type;

// Runs `op` for at most `limit`. The result of `op` passes through (a Result<U, error_code> or
// an error_code is not wrapped twice); expiry gives DeadlineElapsed.
template <class T>
asio::awaitable<Timed<T>> with_timeout(std::chrono::steady_clock::duration limit, asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return boost::system::error_code(RuntimeError::DeadlineElapsed);
  if constexpr (std::is_void_v<T>)
    co_return Result<void, boost::system::error_code>{};
  else
    co_return detail::TimedResult<T>::from(std::get<0>(std::move(outcome)));
}

}  // namespace kivo_core::runtime
