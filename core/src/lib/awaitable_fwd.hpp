#pragma once
// Names Asio's coroutine result type without including Asio, so that headers which only declare
// asynchronous functions stay cheap to include. Callers that co_await include
// <boost/asio/awaitable.hpp> themselves.

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace kivo_core::lib {

template <class T>
using Awaitable = boost::asio::awaitable<T, boost::asio::any_io_executor>;

}  // namespace kivo_core::lib
