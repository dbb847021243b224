/*
 * Implements the runtime's stream interface over a MemoryPeer shared with the test, which can
 * script input and inspect output while the stream exists. Data moves during the call itself, but
 * the handler is posted to the executor, so it never runs inside the call that started the
 * operation.
 */
#include "testing/memory_stream.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>

namespace kivo_testing {

namespace {

using kivo_core::runtime::DoneHandler;
using kivo_core::runtime::IoHandler;

class MemoryStreamImpl final : public kivo_core::runtime::StreamImpl {
 public:
  MemoryStreamImpl(boost::asio::any_io_executor executor, std::shared_ptr<MemoryPeer> peer)
      : executor_(std::move(executor)), peer_(std::move(peer)) {}

  boost::asio::any_io_executor executor() override { return executor_; }

  void async_read_some(boost::asio::mutable_buffer buffer, IoHandler handler) override {
    ++peer_->reads;
    boost::system::error_code ec;
    std::size_t n = 0;
    char* out = static_cast<char*>(buffer.data());
    if (closed_) {
      ec = boost::asio::error::operation_aborted;
    } else if (!peer_->chunks.empty()) {
      std::string& chunk = peer_->chunks.front();
      // With "hello" queued and room for 3 bytes, this read gives "hel" and leaves "lo" at the
      // front for the next.
      n = std::min(chunk.size(), buffer.size());
      std::memcpy(out, chunk.data(), n);
      chunk.erase(0, n);
      if (chunk.empty()) peer_->chunks.pop_front();
    } else if (peer_->generator) {
      n = peer_->generator(out, buffer.size());
      // A generator that answers 0 is dropped and not asked again; this same read then reports
      // `end`.
      if (n == 0) peer_->generator = nullptr;
    }
    // An empty chunk also lands here: it reports `end` once, and chunks behind it are still served
    // by later reads.
    if (n == 0 && !ec) ec = peer_->end;
    boost::asio::post(executor_, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
  }

  void async_write_some(boost::asio::const_buffer buffer, IoHandler handler) override {
    boost::system::error_code ec;
    std::size_t n = 0;
    if (closed_) {
      ec = boost::asio::error::operation_aborted;
    } else {
      // The whole buffer is taken at once, so a caller never sees a short write.
      peer_->written.append(static_cast<const char*>(buffer.data()), buffer.size());
      n = buffer.size();
    }
    boost::asio::post(executor_, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
  }

  void async_shutdown(DoneHandler handler) override {
    boost::asio::post(executor_, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
  }

  // Handlers already posted still deliver their results; only reads and writes started later are
  // aborted.
  void close() noexcept override { closed_ = true; }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<MemoryPeer> peer_;
  bool closed_ = false;
};

}  // namespace

kivo_core::runtime::Stream memory_stream(const boost::asio::any_io_executor& executor, std::shared_ptr<MemoryPeer> peer) {
  return kivo_core::runtime::Stream(std::make_unique<MemoryStreamImpl>(executor, std::move(peer)));
}

}  // namespace kivo_testing
