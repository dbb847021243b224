#pragma once
// Internal to the WebSocket transport: the upgraded connection types and the pump that serves
// one of them. Beast stays in the two source files that include this header.

#include "runtime/stream.hpp"
#include "runtime/stream_sockets.hpp"
#include "runtime/timeout.hpp"
#include "websocket/upgrade.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

namespace kivo_core::websocket::detail {

// The socket under a WebSocket connection, with an ending of our own. When a link ends (our
// close, the server's close, or a message the client refuses), the client library waits for the
// peer to hang up before it reports anything; a peer that never does would hold the link, and
// the session reading it, for good. Here that wait lasts at most `close_limit`, after which the
// socket is closed.
template <class Inner>
class Bounded {
 public:
  using executor_type = typename Inner::executor_type;
  using next_layer_type = Inner;

  Bounded(Inner inner, std::chrono::steady_clock::duration close_limit)
      : inner_(std::move(inner)), close_limit_(close_limit) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  Inner& next_layer() noexcept { return inner_; }
  const Inner& next_layer() const noexcept { return inner_; }
  [[nodiscard]] std::chrono::steady_clock::duration close_limit() const { return close_limit_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return inner_.async_read_some(buffers, std::forward<Token>(token));
  }
  // Gathering. While `gather` is on, what the client library writes is kept here (up to
  // gather_limit bytes) and the write completes at once; the next write made while it is off,
  // or one that would pass the limit, sends everything kept before its own bytes. Bytes leave in
  // the order they were written whoever wrote them (the client library writes one at a time).
  // The pump turns it on while more lines wait to be sent, so a run of short messages costs one
  // socket write instead of one each.
  static constexpr std::size_t gather_limit = 32768;
  void gather(bool on) noexcept { gather_ = on; }
  std::vector<char>& kept() noexcept { return kept_; }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    namespace asio = boost::asio;
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& data) {
          const std::size_t size = asio::buffer_size(data);
          const bool keep = gather_ && kept_.size() + size <= gather_limit;
          if (kept_.empty() && !keep) {
            inner_.async_write_some(data, std::move(handler));
            return;
          }
          const std::size_t at = kept_.size();
          kept_.resize(at + size);
          asio::buffer_copy(asio::buffer(kept_.data() + at, size), data);
          auto executor = asio::get_associated_executor(handler, inner_.get_executor());
          auto slot = asio::get_associated_cancellation_slot(handler);
          if (keep) {
            asio::post(asio::bind_executor(executor, [h = std::move(handler), size]() mutable {
              std::move(h)(boost::system::error_code{}, size);
            }));
            return;
          }
          asio::async_write(inner_, asio::buffer(kept_),
                            asio::bind_cancellation_slot(
                                slot, asio::bind_executor(executor, [this, h = std::move(handler), size](
                                                                        boost::system::error_code ec, std::size_t) mutable {
                                  kept_.clear();
                                  std::move(h)(ec, ec ? 0 : size);
                                })));
        },
        token, buffers);
  }

 private:
  Inner inner_;
  std::chrono::steady_clock::duration close_limit_;
  bool gather_ = false;
  std::vector<char> kept_;
};

template <class NextLayer>
using Connection = boost::beast::websocket::stream<Bounded<NextLayer>>;

// TLS: close_notify and the peer's answer. TCP: what the peer still sends is dropped until it
// hangs up. Either way within the close limit; then the socket is closed.
template <class Inner>
boost::asio::awaitable<boost::system::error_code> tear_down(Bounded<Inner>& layer) {
  namespace asio = boost::asio;
  auto wait = [](Inner& inner, std::vector<char>& kept) -> asio::awaitable<boost::system::error_code> {
    if (!kept.empty()) {  // gathered bytes (a close frame among them) go first
      auto [ec, n] = co_await asio::async_write(inner, asio::buffer(kept), asio::as_tuple(asio::use_awaitable));
      kept.clear();
      if (ec) co_return ec;
    }
    if constexpr (requires { inner.async_shutdown(asio::use_awaitable); }) {
      auto [ec] = co_await inner.async_shutdown(asio::as_tuple(asio::use_awaitable));
      co_return ec;
    } else {
      char sink[2048];
      for (;;) {
        auto [ec, n] = co_await inner.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::eof) co_return boost::system::error_code{};
        if (ec) co_return ec;
      }
    }
  };
  auto done = co_await runtime::with_timeout(layer.close_limit(), wait(layer.next_layer(), layer.kept()));
  boost::system::error_code ignored;
  boost::beast::get_lowest_layer(layer).close(ignored);
  co_return done ? boost::system::error_code{} : done.error();
}

// Found by the client library through argument-dependent lookup.
template <class Inner, class Handler>
void async_teardown(boost::beast::role_type, Bounded<Inner>& layer, Handler&& handler) {
  namespace asio = boost::asio;
  auto executor = asio::get_associated_executor(handler, layer.get_executor());
  asio::co_spawn(executor, tear_down(layer),
                 asio::bind_executor(executor, [h = std::forward<Handler>(handler)](
                                                   std::exception_ptr, boost::system::error_code ec) mutable {
                   std::move(h)(ec);
                 }));
}

// Starts the detached pump over an upgraded connection and the pump's end of the pipe.
void start_pump(Connection<runtime::TcpSocket> connection, runtime::Stream pipe_end, Mode mode, Limits limits);
void start_pump(Connection<runtime::TlsSocket> connection, runtime::Stream pipe_end, Mode mode, Limits limits);

}  // namespace kivo_core::websocket::detail
