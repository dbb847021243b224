#pragma once
// Reading lines from the server: framing, the 8704-byte line limit, refusal of embedded CR and
// NUL, lossy UTF-8 decoding and parsing. One function, read_message, serves registration (a
// fresh state per line) and the session loop (one state for the whole session, so a half-read
// line survives while another source is handled).

#include "base/result.hpp"
#include "irc/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kivo_core::runtime {
class BufferedReader;
}

namespace kivo_core::irc {

// A line may be at most this long, line end included.
inline constexpr std::size_t max_line_bytes = 8704;

struct LineReaderState {
  std::string line_buffer;          // bytes read so far of the current line (never over 8704)
  std::uint32_t skipped_lines = 0;  // lines dropped since the last good line
  bool discarding = false;          // the rest of an over-long line is being dropped
};

// The reader's own failures, as error codes beside the transport's read errors.
enum class LineError {
  ConnectionEnded = 1,  // "The server closed the connection.": end of stream, also mid-line
  InvalidFrame,         // "invalid IRC frame contents": CR or NUL inside a line
};

[[nodiscard]] const boost::system::error_category& line_error_category() noexcept;
[[nodiscard]] boost::system::error_code make_error_code(LineError e) noexcept;

using ReadResult = Result<Message, boost::system::error_code>;

// Reads the next line and answers it parsed: ConnectionEnded at end of stream, a read error of
// the transport, or InvalidFrame. Lines over the limit and lines the parser rejects are dropped
// and counted in state.skipped_lines. Cancelling the wait loses nothing for a plain socket: the
// bytes read so far stay in the reader and the state.
boost::asio::awaitable<ReadResult> read_message(runtime::BufferedReader& reader, LineReaderState& state);

// The error that ends reading when a read of the transport failed: ConnectionEnded for the end
// of the stream, the read's own error otherwise.
[[nodiscard]] boost::system::error_code reading_error(boost::system::error_code read) noexcept;

// The framing step without input/output: takes bytes from `available` (already read) into the
// state. Sets `consumed` to the bytes taken; answers a result when a line completed (a parsed
// message or InvalidFrame), nothing when more bytes are needed. Every byte is consumed when
// nothing is answered.
[[nodiscard]] std::optional<ReadResult> take_line(std::string_view available, LineReaderState& state,
                                                  std::size_t& consumed);

}  // namespace kivo_core::irc

template <>
struct boost::system::is_error_code_enum<kivo_core::irc::LineError> : std::true_type {};
