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

// The function is taken by reference and moved (or copied) into the pool's task before the
// first suspension. Callers pass a named function, not a temporary lambda: GCC 12 destroys
// temporaries of a co_await expression twice, so a temporary's captures were released twice.
template <class F>
asio::awaitable<BlockingResult<F>> run_blocking(asio::thread_pool& pool, F&& function) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  if constexpr (std::is_void_v<R>) {
    auto task = [f = std::decay_t<F>(std::forward<F>(function))]() mutable -> asio::awaitable<void> {
      std::invoke(f);
      co_return;
    };
    auto [failure] = co_await asio::co_spawn(pool, std::move(task), asio::as_tuple(asio::use_awaitable));
    if (failure) co_return boost::system::error_code(RuntimeError::TaskFailed);
    co_return BlockingResult<F>{};
  } else {
    auto task = [f = std::decay_t<F>(std::forward<F>(function))]() mutable -> asio::awaitable<std::optional<R>> {
      co_return std::optional<R>(std::invoke(f));
    };
    auto [failure, value] = co_await asio::co_spawn(pool, std::move(task), asio::as_tuple(asio::use_awaitable));
    if (failure || !value) co_return boost::system::error_code(RuntimeError::TaskFailed);
    co_return BlockingResult<F>(boost::system::in_place_value, std::move(*value));
  }
}

}  // namespace kivo_core::runtime
