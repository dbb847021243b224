#pragma once
// An in-memory byte pipe between two tasks: two Stream ends, each readable and writable, with a
// bounded buffer per direction (65536 bytes unless told otherwise). A write waits while the
// buffer is full and takes what fits; a read waits while it is empty.
//
// - Shutting down an end's sending direction (async_shutdown) lets the other end read what is
//   buffered and then end of stream.
// - Closing an end, or dropping it (both halves gone), does the same for the other end's reads;
//   the other end's writes fail with broken_pipe from then on. Its own waiting operations
//   complete with operation_aborted.
// - Waits honour cancellation and lose no bytes.

#include "runtime/stream.hpp"

#include <cstddef>
#include <utility>

namespace kivo_core::runtime {

inline constexpr std::size_t pipe_capacity = 65536;

[[nodiscard]] std::pair<Stream, Stream> make_pipe(const asio::any_io_executor& executor,
                                                  std::size_t capacity = pipe_capacity);

}  // namespace kivo_core::runtime
