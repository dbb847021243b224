#pragma once
// The bridge to the blocking-work pool: co_await a plain function run on an asio::thread_pool;
// the awaiting task resumes on its own executor with the function's value. A function that
// throws ends as RuntimeError::TaskFailed ("background task failed"), the exception stays here.

#include "base/result.hpp"
#include "runtime/errors.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace kivo_core::runtime {

namespace asio = boost::asio;

template <class F>
using BlockingResult = Result<std::invoke_result_t<std::decay_t<F>&>, boost::system::error_code>;

namespace detail {

// The job as a coroutine of its own that owns the function. (Not a capturing lambda made inside
// the co_await expression: GCC 12 destroys such a temporary twice, and its captures with it.)
template <class F>
asio::awaitable<void> blocking_job(F function) {
  std::invoke(function);
  co_return;
}

template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> blocking_value(F function) {
  co_return std::optional<std::invoke_result_t<F&>>(std::invoke(function));
}

}  // namespace detail

template <class F>
asio::awaitable<BlockingResult<F>> run_blocking(asio::thread_pool& pool, F&& function) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  if constexpr (std::is_void_v<R>) {
    auto [failure] = co_await asio::co_spawn(pool, detail::blocking_job(std::decay_t<F>(std::forward<F>(function))),
                                             asio::as_tuple(asio::use_awaitable));
    if (failure) co_return boost::system::error_code(RuntimeError::TaskFailed);
    co_return BlockingResult<F>{};
  } else {
    auto [failure, value] = co_await asio::co_spawn(pool, detail::blocking_value(std::decay_t<F>(std::forward<F>(function))),
                                                    asio::as_tuple(asio::use_awaitable));
    if (failure || !value) co_return boost::system::error_code(RuntimeError::TaskFailed);
    co_return BlockingResult<F>(boost::system::in_place_value, std::move(*value));
  }
}

}  // namespace kivo_core::runtime
