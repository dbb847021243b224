/*
 * Drives a loop that turns buffered bytes into parsed messages. read_message hands what the reader
 * holds to take_line, tells the reader how much was used, and waits for more bytes only when no
 * line gave a result. take_line cuts at line feeds and passes a finished line to finish_line for
 * checking and decoding. A partial line and the over-long mode live in LineReaderState, so a later
 * call must receive the same state to continue a split line.
 */
#include "irc/protocol/line_reader.hpp"

#include "base/utf8.hpp"
#include "runtime/stream.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cstring>
#include <limits>

namespace kivo_core::irc {

namespace {

class LineErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "kivo.line"; }
  std::string message(int value) const override {
    switch (static_cast<LineError>(value)) {
      case LineError::ConnectionEnded:
        return "The server closed the connection.";
      case LineError::InvalidFrame:
        return "invalid IRC frame contents";
    }
    return "line error";
  }
  bool equivalent(int value, const boost::system::error_condition& condition) const noexcept override {
    // Refused contents are invalid data, as the platform names it.
    if (static_cast<LineError>(value) == LineError::InvalidFrame)
      return condition == boost::system::errc::illegal_byte_sequence;
    return error_category::equivalent(value, condition);
  }
};

// Stops at the largest 32-bit value, so a long run of dropped lines can't wrap the count back to
// zero.
void count_skipped(LineReaderState& state) noexcept {
  if (state.skipped_lines != std::numeric_limits<std::uint32_t>::max()) ++state.skipped_lines;
}

bool all_ascii(std::string_view bytes) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    // Tests eight bytes at once: a byte of 0x80 or more has its top bit set, which the mask picks
    // out in any byte order. memcpy is used because the data may not be aligned for a 64-bit read.
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

// A complete line without its LF: the CR LF rules, decoding and parsing. Nothing answered means
// the parser refused the line (already counted).
std::optional<ReadResult> finish_line(std::string_view line, LineReaderState& state) {
  // Removes one CR only, and a bare LF ending is accepted too. "PING a\r" becomes "PING a", while
  // "PING a\r\r" keeps a CR and is refused below.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (std::memchr(line.data(), '\r', line.size()) != nullptr ||
      std::memchr(line.data(), '\0', line.size()) != nullptr)
    return ReadResult(boost::system::error_code(LineError::InvalidFrame));
  std::string text;
  if (all_ascii(line) || utf8::valid(line))
    text.assign(line);
  else
    text = utf8::lossy(line);
  auto parsed = Message::parse(std::move(text));
  if (!parsed) {
    count_skipped(state);
    return std::nullopt;
  }
  return ReadResult(std::move(*parsed));
}

}  // namespace

const boost::system::error_category& line_error_category() noexcept {
  // Error categories compare by address, so all codes must share this single object.
  static const LineErrorCategory category;
  return category;
}

// Found through argument-dependent lookup, this lets a plain LineError convert to an error_code
// where one is returned.
boost::system::error_code make_error_code(LineError e) noexcept { return {static_cast<int>(e), line_error_category()}; }

std::optional<ReadResult> take_line(std::string_view available, LineReaderState& state, std::size_t& consumed) {
  consumed = 0;
  while (consumed < available.size()) {
    const std::string_view rest = available.substr(consumed);
    if (state.discarding) {  // dropping the rest of an over-long line, up to its line feed
      const void* end = std::memchr(rest.data(), '\n', rest.size());
      if (end == nullptr) {
        consumed += rest.size();
        continue;
      }
      consumed += static_cast<std::size_t>(static_cast<const char*>(end) - rest.data()) + 1;
      state.line_buffer.clear();
      state.discarding = false;
      continue;
    }
    // Never zero here, because a buffer that reaches the limit is emptied at once. With 8700 bytes
    // kept, room is 4, so the line feed must be among the next 4 bytes for the line to fit in
    // 8704.
    const std::size_t room = max_line_bytes - state.line_buffer.size();
    const std::size_t window = rest.size() < room ? rest.size() : room;
    const void* lf = std::memchr(rest.data(), '\n', window);
    if (lf == nullptr) {
      // No line end within the limit yet: keep the bytes, or drop them with the whole line.
      state.line_buffer.append(rest.data(), window);
      consumed += window;
      if (state.line_buffer.size() == max_line_bytes) {
        state.line_buffer.clear();
        state.discarding = true;
        // Counted when dropping starts, so reaching the line feed later doesn't count the same
        // line again.
        count_skipped(state);
      }
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - rest.data());
    // Steps past the line feed before the line is judged, so a refused line isn't read again by
    // the next call.
    consumed += length + 1;
    std::optional<ReadResult> outcome;
    if (state.line_buffer.empty()) {
      outcome = finish_line(rest.substr(0, length), state);  // the whole line is in the read buffer
    } else {
      state.line_buffer.append(rest.data(), length);
      outcome = finish_line(state.line_buffer, state);
      state.line_buffer.clear();
    }
    // A line the parser refused leaves this empty, and the loop goes on with the bytes after it.
    if (outcome) return outcome;
  }
  return std::nullopt;
}

boost::system::error_code reading_error(boost::system::error_code read) noexcept {
  if (read == boost::asio::error::eof || read == boost::asio::ssl::error::stream_truncated)
    return LineError::ConnectionEnded;
  return read;
}

boost::asio::awaitable<ReadResult> read_message(runtime::BufferedReader& reader, LineReaderState& state) {
  if (state.line_buffer.capacity() < max_line_bytes) state.line_buffer.reserve(max_line_bytes);
  for (;;) {
    const std::string_view available = reader.buffered();
    if (!available.empty()) {
      std::size_t consumed = 0;
      auto outcome = take_line(available, state, consumed);
      // Must come before the return: bytes left after a finished line then stay buffered for the
      // next call. The outcome owns its text, so it doesn't depend on the reader's buffer.
      reader.consume(consumed);
      if (outcome) co_return std::move(*outcome);
    }
    if (const boost::system::error_code ec = co_await reader.fill()) co_return reading_error(ec);
  }
}

}  // namespace kivo_core::irc
