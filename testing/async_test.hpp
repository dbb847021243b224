#pragma once
// Runs a coroutine to its end inside a test: on its own io_context (or a given one), with a
// time limit so that a hang fails the test instead of stalling the suite.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kivo_testing {

// `make` is called with the io_context's executor and answers the awaitable to run.
template <class Make>
auto run_async(boost::asio::io_context& context, Make&& make,
               std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
  using Awaitable = std::invoke_result_t<Make&, boost::asio::any_io_executor>;
  using T = typename Awaitable::value_type;
  std::exception_ptr failure;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(context, make(boost::asio::any_io_executor(context.get_executor())),
                          [&](std::exception_ptr e) {
                            failure = e;
                            done = true;
                          });
    context.restart();
    context.run_for(limit);
    if (!done) throw std::runtime_error("the coroutine did not finish in time");
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    boost::asio::co_spawn(context, make(boost::asio::any_io_executor(context.get_executor())),
                          [&](std::exception_ptr e, T value) {
                            failure = e;
                            if (!e) result.emplace(std::move(value));
                            done = true;
                          });
    context.restart();
    context.run_for(limit);
    if (!done) throw std::runtime_error("the coroutine did not finish in time");
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

template <class Make>
auto run_async(Make&& make, std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
  boost::asio::io_context context;
  return run_async(context, std::forward<Make>(make), limit);
}

}  // namespace kivo_testing
