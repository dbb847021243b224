#pragma once
// An in-memory transport for tests: reads are served from scripted chunks (one chunk at most per
// read, so a test decides where reads split), or from a generator; after them every read ends
// with `end` (end of stream by default). Writes are collected.

#include "runtime/stream.hpp"

#include <boost/asio/error.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace kivo_testing {

struct MemoryPeer {
  std::deque<std::string> chunks;
  // Used when `chunks` is empty: fills up to `max` bytes at `out` and answers how many, 0 when
  // it has nothing more.
  std::function<std::size_t(char* out, std::size_t max)> generator;
  boost::system::error_code end = boost::asio::error::eof;
  std::string written;
  std::size_t reads = 0;
};

[[nodiscard]] kivo_core::runtime::Stream memory_stream(const boost::asio::any_io_executor& executor,
                                                       std::shared_ptr<MemoryPeer> peer);

}  // namespace kivo_testing
