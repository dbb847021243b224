#include "irc/session/line_feed.hpp"

#include "runtime/errors.hpp"
#include "runtime/notifier.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <utility>

namespace kivo_core::irc {

// What the feed and its reader task share, touched only on the session's strand. The buffer is
// empty while a read is under way (a read is made only into an empty one).
struct LineFeed::Reading {
  explicit Reading(runtime::BufferedReader r) : reader(std::move(r)) {
    state.line_buffer.reserve(max_line_bytes);
  }

  runtime::BufferedReader reader;
  LineReaderState state;
  std::optional<boost::system::error_code> end;  // the error that ended reading, once it did
  bool end_taken = false;  // the ending error was answered: the feed is closed
  bool asked = false;      // the task was asked to read and has not answered yet
  bool dropped = false;    // the feed is gone: the task ends
  runtime::Notifier ask;       // feed to task: every byte read is taken, read more
  runtime::Notifier answered;  // task to feed: bytes were read, or reading ended
};

namespace {

using Reading = LineFeed::Reading;

boost::asio::awaitable<void> read_when_asked(std::shared_ptr<Reading> r) {
  for (;;) {
    if (co_await r->ask.wait() || r->dropped) co_return;
    const boost::system::error_code ec = co_await r->reader.fill();
    if (ec) r->end = reading_error(ec);
    r->asked = false;
    r->answered.notify();
    if (r->end || r->dropped) co_return;
  }
}

// Asks the task for more bytes, once, when every byte read is taken.
void ask_for_bytes(Reading& r) {
  if (r.asked || r.end) return;
  (void)r.answered.try_take();  // a wake-up from an earlier read, whose bytes are taken
  r.asked = true;
  r.ask.notify();
}

}  // namespace

LineFeed::LineFeed(const boost::asio::any_io_executor& executor, runtime::BufferedReader reader)
    : reading_(std::make_shared<Reading>(std::move(reader))) {
  boost::asio::co_spawn(executor, read_when_asked(reading_), boost::asio::detached);
}

LineFeed::~LineFeed() {
  if (!reading_) return;  // moved from
  Reading& r = *reading_;
  r.dropped = true;
  if (!r.end) r.reader.half().close();  // a pending read ends at once
  r.ask.notify();                       // a waiting task ends
}

std::optional<FedLine> LineFeed::try_next() {
  Reading& r = *reading_;
  if (r.end_taken) return std::nullopt;
  if (!r.reader.buffered().empty()) {
    std::size_t consumed = 0;
    auto outcome = take_line(r.reader.buffered(), r.state, consumed);
    r.reader.consume(consumed);
    if (outcome) {
      if (!*outcome) r.end_taken = true;  // a refused frame ends reading
      return FedLine{std::move(*outcome), std::exchange(r.state.skipped_lines, 0)};
    }
    // Without a line end, every byte was taken into the state.
  }
  if (r.end) {
    r.end_taken = true;
    return FedLine{ReadResult(boost::system::in_place_error, *r.end), std::exchange(r.state.skipped_lines, 0)};
  }
  ask_for_bytes(r);
  return std::nullopt;
}

boost::asio::awaitable<boost::system::error_code> LineFeed::ready() {
  Reading& r = *reading_;
  for (;;) {
    if (r.end_taken || r.end || !r.reader.buffered().empty()) co_return boost::system::error_code{};
    ask_for_bytes(r);
    if (const auto ec = co_await r.answered.wait()) co_return ec;
  }
}

bool LineFeed::ended() const { return reading_->end_taken; }

boost::asio::awaitable<FedLine> LineFeed::next() {
  for (;;) {
    if (auto line = try_next()) co_return std::move(*line);
    if (ended()) co_return FedLine{ReadResult(boost::system::in_place_error, runtime::make_error_code(runtime::RuntimeError::ChannelClosed)), 0};
    if (const auto ec = co_await ready()) co_return FedLine{ReadResult(boost::system::in_place_error, ec), 0};
  }
}

}  // namespace kivo_core::irc
