#pragma once
// The session transport: one owned byte stream (TCP, TLS over TCP, or later the pipe end of a
// WebSocket link) behind a small virtual interface, split into a read half and a write half.
// Each half is an Asio stream of its own (AsyncReadStream / AsyncWriteStream), so asio::async_read
// and asio::async_write work on it.
//
// Thread rules are Asio's: at most one read and one write in flight at a time, both started from
// the same strand. The halves share the underlying stream; it closes when both are gone or on
// close().

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace kivo_core::runtime {

namespace asio = boost::asio;

using IoHandler = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using DoneHandler = asio::any_completion_handler<void(boost::system::error_code)>;

// What a concrete transport implements. Implementations complete handlers the Asio way (never
// inline from the initiating call).
class StreamImpl {
 public:
  virtual ~StreamImpl() = default;
  virtual asio::any_io_executor executor() = 0;
  virtual void async_read_some(asio::mutable_buffer buffer, IoHandler handler) = 0;
  virtual void async_write_some(asio::const_buffer buffer, IoHandler handler) = 0;
  // Takes at once what the transport can take without waiting and answers how much; nothing
  // (and no error) when it would have to wait, or when it cannot tell without writing. An error
  // is one the next write would report.
  virtual std::size_t write_now(asio::const_buffer buffer, boost::system::error_code& ec) {
    (void)buffer;
    ec = {};
    return 0;
  }
  // Orderly end of the sending direction (a TLS close_notify, a TCP FIN).
  virtual void async_shutdown(DoneHandler handler) = 0;
  // Closes at once; pending operations complete with operation_aborted.
  virtual void close() noexcept = 0;
};

class ReadHalf {
 public:
  using executor_type = asio::any_io_executor;
  explicit ReadHalf(std::shared_ptr<StreamImpl> impl) : impl_(std::move(impl)) {}

  executor_type get_executor() const { return impl_->executor(); }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, StreamImpl* impl, asio::mutable_buffer buffer) {
          impl->async_read_some(buffer, IoHandler(std::move(handler)));
        },
        token, impl_.get(), first_buffer(buffers));
  }

  void close() noexcept {
    if (impl_) impl_->close();
  }

 private:
  template <class Buffers>
  static asio::mutable_buffer first_buffer(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it)
      if (asio::mutable_buffer b(*it); b.size() != 0) return b;
    return {};
  }
  std::shared_ptr<StreamImpl> impl_;
};

class WriteHalf {
 public:
  using executor_type = asio::any_io_executor;
  explicit WriteHalf(std::shared_ptr<StreamImpl> impl) : impl_(std::move(impl)) {}

  executor_type get_executor() const { return impl_->executor(); }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, StreamImpl* impl, asio::const_buffer buffer) {
          impl->async_write_some(buffer, IoHandler(std::move(handler)));
        },
        token, impl_.get(), first_buffer(buffers));
  }

  // See StreamImpl::write_now.
  std::size_t write_now(asio::const_buffer buffer, boost::system::error_code& ec) {
    return impl_->write_now(buffer, ec);
  }

  template <class Token>
  auto async_shutdown(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, StreamImpl* impl) { impl->async_shutdown(DoneHandler(std::move(handler))); }, token,
        impl_.get());
  }

  void close() noexcept {
    if (impl_) impl_->close();
  }

 private:
  template <class Buffers>
  static asio::const_buffer first_buffer(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it)
      if (asio::const_buffer b(*it); b.size() != 0) return b;
    return {};
  }
  std::shared_ptr<StreamImpl> impl_;
};

// An owned transport before it is split.
class Stream {
 public:
  explicit Stream(std::unique_ptr<StreamImpl> impl) : impl_(std::move(impl)) {}
  asio::any_io_executor get_executor() const { return impl_->executor(); }
  StreamImpl& impl() { return *impl_; }

  // Splits into the two halves; the stream is spent.
  [[nodiscard]] std::pair<ReadHalf, WriteHalf> split() && {
    std::shared_ptr<StreamImpl> shared(std::move(impl_));
    return {ReadHalf(shared), WriteHalf(shared)};
  }

 private:
  std::unique_ptr<StreamImpl> impl_;
};

// The read half with its read buffer (8192 bytes for a session). Bytes are taken from
// buffered() and given back with consume(); fill reads more when the buffer is empty.
class BufferedReader {
 public:
  static constexpr std::size_t default_capacity = 8192;

  explicit BufferedReader(ReadHalf half, std::size_t capacity = default_capacity)
      : half_(std::move(half)), buffer_(new char[capacity]), capacity_(capacity) {}

  ReadHalf& half() { return half_; }
  std::size_t capacity() const { return capacity_; }

  std::string_view buffered() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ >= end_) begin_ = end_ = 0;
  }

  // One read into the empty buffer (call only when buffered() is empty). Answers the read's
  // error; end of stream is asio::error::eof, and a read of no bytes counts as end of stream too.
  // A cancelled fill leaves the buffer empty and loses nothing.
  asio::awaitable<boost::system::error_code> fill() {
    begin_ = end_ = 0;
    auto [ec, n] = co_await half_.async_read_some(asio::mutable_buffer(buffer_.get(), capacity_),
                                                  asio::as_tuple(asio::use_awaitable));
    end_ = n;
    if (n > 0) co_return boost::system::error_code{};  // an error after data recurs on the next read
    if (!ec) ec = asio::error::eof;
    co_return ec;
  }

 private:
  ReadHalf half_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace kivo_core::runtime
