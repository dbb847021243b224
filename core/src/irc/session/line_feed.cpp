#include "irc/session/line_feed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <optional>
#include <utility>

namespace kivo_core::irc {

namespace {

// Parsed lines the reader may hold ahead of the session: enough that a busy server does not make
// the session wait for every single line, few enough to bound the memory (at most 16 lines of
// 8704 bytes).
constexpr std::size_t queued_lines = 16;

// The next line when the bytes already read hold one; nothing when more must be read first.
std::optional<ReadResult> buffered_line(runtime::BufferedReader& reader, LineReaderState& state) {
  if (reader.buffered().empty()) return std::nullopt;
  std::size_t consumed = 0;
  auto outcome = take_line(reader.buffered(), state, consumed);
  reader.consume(consumed);
  return outcome;
}

boost::asio::awaitable<void> pump(runtime::BufferedReader reader, runtime::Sender<FedLine> out) {
  LineReaderState state;
  for (;;) {
    // Lines already read are taken and queued without a wait of their own; the waits come only
    // when the socket must be read or the queue is full.
    auto ready = buffered_line(reader, state);
    if (!ready) ready = co_await read_message(reader, state);
    FedLine line{std::move(*ready), std::exchange(state.skipped_lines, 0)};
    const bool failed = !line.result;
    if (auto refused = out.try_send_keeping(line); refused == runtime::RuntimeError::ChannelFull) {
      if (co_await out.send(std::move(line))) co_return;  // the feed is gone
    } else if (refused) {
      co_return;
    }
    if (failed) co_return;
  }
}

}  // namespace

LineFeed::LineFeed(const boost::asio::any_io_executor& executor, runtime::BufferedReader reader)
    : LineFeed(executor, std::move(reader), runtime::channel<FedLine>(executor, queued_lines)) {}

LineFeed::LineFeed(const boost::asio::any_io_executor& executor, runtime::BufferedReader reader,
                   std::pair<runtime::Sender<FedLine>, runtime::Receiver<FedLine>> queue)
    : lines_(std::move(queue.second)), half_(reader.half()) {
  boost::asio::co_spawn(executor, pump(std::move(reader), std::move(queue.first)), boost::asio::detached);
}

LineFeed::~LineFeed() {
  if (lines_.ended()) return;  // moved from, or the task has ended
  half_.close();
}

boost::asio::awaitable<FedLine> LineFeed::next() {
  auto line = co_await lines_.receive();
  if (!line) co_return FedLine{ReadResult(boost::system::in_place_error, line.error()), 0};
  co_return std::move(*line);
}

}  // namespace kivo_core::irc
