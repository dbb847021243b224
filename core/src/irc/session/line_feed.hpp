#pragma once
// The server's lines for a session, taken straight from the bytes read: one reader task owns the
// reads of the transport and makes one only when every byte read so far is taken, so a session
// parses each line where it lies, with no queue or wake-up per line. A session races next() or
// ready() against its other sources: losing that race cancels only a wait for the reader task,
// never a read half-way (which a TLS stream does not survive), and loses no byte. The count of
// lines skipped before a line travels with it.

#include "irc/protocol/line_reader.hpp"
#include "runtime/stream.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace kivo_core::irc {

struct FedLine {
  ReadResult result;               // a parsed line, or the error that ended reading
  std::uint32_t skipped_lines = 0; // lines dropped since the previous line
};

class LineFeed {
 public:
  // Starts the reader task on `executor`, which must be the session's own strand: the task, the
  // feed's calls and its destructor all touch the read buffer and the read half. The task ends
  // after the first error, or when the feed is destroyed (which closes the read half so a
  // pending read ends at once).
  LineFeed(const boost::asio::any_io_executor& executor, runtime::BufferedReader reader);
  ~LineFeed();
  LineFeed(LineFeed&&) noexcept = default;
  LineFeed& operator=(LineFeed&&) noexcept = delete;
  LineFeed(const LineFeed&) = delete;
  LineFeed& operator=(const LineFeed&) = delete;

  // The next line. After the error that ended reading, every later call answers ChannelClosed.
  // A cancelled wait loses nothing. Answers operation_aborted when cancelled.
  boost::asio::awaitable<FedLine> next();
  // A line that the bytes read already hold, without waiting for one. When they hold none, the
  // reader task is asked for more.
  [[nodiscard]] std::optional<FedLine> try_next();
  // Completes once bytes were read that try_next() has not looked at, or reading has ended,
  // taking nothing; operation_aborted when cancelled.
  boost::asio::awaitable<boost::system::error_code> ready();
  // True once reading has ended and every line has been taken.
  [[nodiscard]] bool ended() const;

  struct Reading;  // what the feed and its reader task share

 private:
  std::shared_ptr<Reading> reading_;
};

}  // namespace kivo_core::irc
