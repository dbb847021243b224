#pragma once
// Wraps any Asio stream (a TCP socket, an SSL stream, a local socket in tests) as a Stream.
// Include only where a concrete stream type is turned into a Stream; the type's own headers
// come with it.

#include "runtime/stream.hpp"

#include <boost/asio/post.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace kivo_core::runtime {

namespace detail {

template <class S>
auto& lowest_layer_of(S& stream) {
  if constexpr (requires { stream.lowest_layer(); })
    return stream.lowest_layer();
  else
    return stream;
}

template <class S>
class AsioStreamImpl final : public StreamImpl {
 public:
  explicit AsioStreamImpl(S stream) : stream_(std::move(stream)) {}
  ~AsioStreamImpl() override { close(); }

  asio::any_io_executor executor() override { return stream_.get_executor(); }

  void async_read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    stream_.async_read_some(buffer, std::move(handler));
  }
  void async_write_some(asio::const_buffer buffer, IoHandler handler) override {
    stream_.async_write_some(buffer, std::move(handler));
  }
  void async_shutdown(DoneHandler handler) override {
    if constexpr (requires { stream_.async_shutdown(std::move(handler)); }) {
      stream_.async_shutdown(std::move(handler));
    } else {
      boost::system::error_code ec;
      lowest_layer_of(stream_).shutdown(S::shutdown_send, ec);
      asio::post(stream_.get_executor(), [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
    }
  }
  void close() noexcept override {
    boost::system::error_code ignored;
    lowest_layer_of(stream_).close(ignored);
  }

  S& stream() { return stream_; }

 private:
  S stream_;
};

}  // namespace detail

template <class S>
[[nodiscard]] Stream adapt_stream(S stream) {
  return Stream(std::make_unique<detail::AsioStreamImpl<S>>(std::move(stream)));
}

}  // namespace kivo_core::runtime
