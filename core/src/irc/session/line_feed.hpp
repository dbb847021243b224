#pragma once
// One reader task that owns the read side of a transport and hands the lines over a short
// queue (16 lines). A session races next() against its other sources: losing that race cancels
// only a queue wait, never a read half-way (which a TLS stream does not survive). The count of
// lines skipped before a line travels with it.

#include "irc/protocol/line_reader.hpp"
#include "runtime/channel.hpp"
#include "runtime/stream.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <utility>

namespace kivo_core::irc {

struct FedLine {
  ReadResult result;               // a parsed line, or the error that ended reading
  std::uint32_t skipped_lines = 0; // lines dropped since the previous line
};

class LineFeed {
 public:
  // Starts the reader task on `executor`, which must be the session's own strand: the task and
  // the feed's destructor both touch the read half. The task ends after the first error, or when
  // the feed is destroyed (which closes the read half so a pending read ends at once).
  LineFeed(const boost::asio::any_io_executor& executor, runtime::BufferedReader reader);
  ~LineFeed();
  LineFeed(LineFeed&&) noexcept = default;
  LineFeed& operator=(LineFeed&&) noexcept = delete;
  LineFeed(const LineFeed&) = delete;
  LineFeed& operator=(const LineFeed&) = delete;

  // The next line. After the error that ended reading, every later call answers ChannelClosed.
  // A cancelled wait loses nothing. Answers operation_aborted when cancelled.
  boost::asio::awaitable<FedLine> next();
  // A line that is already waiting, without waiting for one.
  [[nodiscard]] std::optional<FedLine> try_next() { return lines_.try_receive(); }
  // Completes once a line is waiting or reading has ended, taking nothing (see
  // runtime::Receiver::ready); operation_aborted when cancelled.
  boost::asio::awaitable<boost::system::error_code> ready() { return lines_.ready(); }
  // True once reading has ended and every line has been taken.
  [[nodiscard]] bool ended() const { return lines_.ended(); }

 private:
  LineFeed(const boost::asio::any_io_executor& executor, runtime::BufferedReader reader,
           std::pair<runtime::Sender<FedLine>, runtime::Receiver<FedLine>> queue);
  runtime::Receiver<FedLine> lines_;
  runtime::ReadHalf half_;
};

}  // namespace kivo_core::irc
