#pragma once
// The bridge to the blocking-work pool: co_await a plain function run on an asio::thread_pool;
// the awaiting task resumes on its own executor with the function's value. A function that
// throws ends as RuntimeError::TaskFailed ("background task failed"), the exception stays here.
// The wait honours cancellation at once (operation_aborted): a task that is stopped does not
// wait for the function, which then finishes on its own and its value is dropped. So the
// function must own what it uses (captures by value), never point into the awaiting task.

#include "base/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/oneshot.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kivo_core::runtime {

namespace asio = boost::asio;

template <class F>
using BlockingResult = Result<std::invoke_result_t<std::decay_t<F>&>, boost::system::error_code>;

namespace detail {

// What travels back from the pool: the function's value, or nothing for a void function.
template <class R>
using BlockingValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// The job on the pool. It owns the function and the reply; an exception drops the reply
// unanswered, which the waiting side reads as a failed task.
template <class F, class R>
struct BlockingJob {
  F function;
  OneshotSender<BlockingValue<R>> reply;

  void operator()() {
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(function);
        reply.send(std::monostate{});
      } else {
        reply.send(std::invoke(function));
      }
    } catch (...) {
    }
  }
};

}  // namespace detail

template <class F>
asio::awaitable<BlockingResult<F>> run_blocking(asio::thread_pool& pool, F&& function) {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  auto channel = detached_oneshot<detail::BlockingValue<R>>();
  asio::post(pool, detail::BlockingJob<Fn, R>{Fn(std::forward<F>(function)), std::move(channel.first)});
  auto answer = co_await channel.second.receive();
  if (!answer) {
    if (answer.error() == asio::error::operation_aborted) co_return answer.error();
    co_return boost::system::error_code(RuntimeError::TaskFailed);
  }
  if constexpr (std::is_void_v<R>)
    co_return BlockingResult<F>{};
  else
    co_return BlockingResult<F>(boost::system::in_place_value, std::move(*answer));
}

}  // namespace kivo_core::runtime
