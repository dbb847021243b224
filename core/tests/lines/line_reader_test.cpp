/*
 * Checks how IRC lines are cut out of a byte stream, first with read_message and its
 * LineReaderState, then with LineFeed. Most cases script the bytes in a MemoryPeer, run a
 * coroutine until an error ends the reading and compare an Outcome; the two race cases use a
 * connected pair of local sockets, so that reads really wait. With read_message the caller owns
 * the half-read line and the skipped count and has to clear the count. A LineFeed hands the count
 * over with each line and reports its ending error once.
 */
#include "irc/protocol/line_reader.hpp"

#include "irc/session/line_feed.hpp"

#include "runtime/errors.hpp"
#include "runtime/stream.hpp"
#include "runtime/stream_adapter.hpp"
#include "testing/async_test.hpp"
#include "testing/memory_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using kivo_core::irc::LineError;
using kivo_core::irc::LineReaderState;
using kivo_core::irc::max_line_bytes;
using kivo_core::irc::read_message;
using kivo_core::irc::ReadResult;
using kivo_core::runtime::BufferedReader;
using kivo_testing::MemoryPeer;
using kivo_testing::run_async;

// What a sequence of read_message calls gave: the parsed lines (as their command and last
// parameter), the skipped count seen with each, and the error that ended it.
struct Outcome {
  std::vector<std::string> lines;
  // Runs parallel to lines: skipped[i] counts what was dropped just before lines[i]. Drops after
  // the last good line are not recorded here.
  std::vector<std::uint32_t> skipped;
  boost::system::error_code error;
};

// Calls read_message until it yields an error, which ends the outcome. The state stays with the
// caller, who can look at line_buffer and the remaining skipped_lines afterwards.
Outcome read_all(std::shared_ptr<MemoryPeer> peer, LineReaderState& state) {
  return run_async([&](asio::any_io_executor ex) -> asio::awaitable<Outcome> {
    auto [read_half, write_half] = kivo_testing::memory_stream(ex, peer).split();
    BufferedReader reader(std::move(read_half));
    Outcome out;
    for (;;) {
      ReadResult r = co_await read_message(reader, state);
      if (!r) {
        out.error = r.error();
        co_return out;
      }
      const auto& m = *r;
      out.lines.push_back(std::string(m.command()) + "|" + std::string(m.params().empty() ? "" : m.params().back()));
      out.skipped.push_back(state.skipped_lines);
      // read_message adds to the count and leaves clearing it to the caller. Without this reset
      // the counts 0, 1, 0, 2 of the length test would read 0, 1, 1, 3.
      state.skipped_lines = 0;
    }
  });
}

Outcome read_all(std::vector<std::string> chunks) {
  auto peer = std::make_shared<MemoryPeer>();
  peer->chunks.assign(chunks.begin(), chunks.end());
  LineReaderState state;
  return read_all(peer, state);
}

// "PRIVMSG #a :xxx...\r\n" of exactly `total` bytes with the given line end.
std::string line_of(std::size_t total, std::string_view ending = "\r\n") {
  // The head is 12 bytes, so CR LF leaves total - 14 for the text and a bare LF total - 13. A
  // total smaller than head plus ending would wrap the unsigned subtraction.
  const std::string head = "PRIVMSG #a :";
  return head + std::string(total - head.size() - ending.size(), 'x') + std::string(ending);
}

TEST(LineReader, LengthLimitCountsTheLineEnd) {
  // 8704 bytes with CR LF is a line; one byte more is dropped, counted once, and reading goes on
  // after its line feed.
  auto out = read_all({line_of(max_line_bytes), line_of(max_line_bytes + 1), "PING :after\r\n",
                       line_of(max_line_bytes, "\n"), line_of(max_line_bytes + 1, "\n"), line_of(30000),
                       "PING :end\r\n"});
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[0], "PRIVMSG|" + std::string(max_line_bytes - 14, 'x'));
  EXPECT_EQ(out.lines[1], "PING|after");
  EXPECT_EQ(out.lines[2], "PRIVMSG|" + std::string(max_line_bytes - 13, 'x'));
  EXPECT_EQ(out.lines[3], "PING|end");
  // The first 8705-byte line is charged to PING :after. The one ending in a bare LF and the
  // 30000-byte one are both charged to PING :end.
  EXPECT_EQ(out.skipped, (std::vector<std::uint32_t>{0, 1, 0, 2}));
  EXPECT_EQ(out.error, LineError::ConnectionEnded);
}

TEST(LineReader, LinesSplitAcrossReadsInAnyPlace) {
  const std::string wire = "@time=1 :a!b@c PRIVMSG #x :hello\r\nPING :p\nNOTICE * :" + std::string(9000, 'n').substr(0, 8000) + "\r\n";
  // The wire is 34 + 8 + 8012 = 8054 bytes. Step 1 cuts at every place, between CR and LF too,
  // while 8191 hands everything over as one chunk.
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{33}, std::size_t{8191}}) {
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < wire.size(); i += step) chunks.push_back(wire.substr(i, step));
    auto out = read_all(chunks);
    ASSERT_EQ(out.lines.size(), 3u) << step;
    EXPECT_EQ(out.lines[0], "PRIVMSG|hello");
    EXPECT_EQ(out.lines[1], "PING|p");
    EXPECT_EQ(out.lines[2], "NOTICE|" + std::string(8000, 'n'));
    EXPECT_EQ(out.error, LineError::ConnectionEnded);
  }
}

TEST(LineReader, EmbeddedCarriageReturnOrNulEndsReading) {
  // The NUL case passes its length, 17, because the const char* constructor would stop at the NUL.
  // Where two CRs precede the LF, the second belongs to the line end and the first is content.
  for (const std::string& bad : {std::string("PRIVMSG #a :x\ry\r\n"), std::string("PRIVMSG #a :x\r\r\n"),
                                std::string("PRIVMSG #a :x\0y\r\n", 17), std::string("\r\r\n")}) {
    auto out = read_all({"PING :1\r\n" + bad + "PING :2\r\n"});
    // PING :2 follows the bad line in the same chunk and must not arrive: a bad frame ends
    // reading, unlike an over-long line, which is skipped.
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.error, LineError::InvalidFrame);
    EXPECT_EQ(out.error.message(), "invalid IRC frame contents");
  }
}

TEST(LineReader, EndOfStreamMidLineIsConnectionEnded) {
  auto out = read_all({"PING :1\r\n", "PRIVMSG #a :half a li"});
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.error, LineError::ConnectionEnded);
  EXPECT_EQ(out.error.message(), "The server closed the connection.");
  EXPECT_EQ(read_all({}).error, LineError::ConnectionEnded);
}

TEST(LineReader, ReadErrorsPassThrough) {
  auto peer = std::make_shared<MemoryPeer>();
  peer->chunks = {"PING :1\r\nPRIV"};
  // Replaces the ordinary end of stream after the chunks. The half line PRIV is not returned, and
  // the error is not turned into ConnectionEnded.
  peer->end = asio::error::connection_reset;
  LineReaderState state;
  auto out = read_all(peer, state);
  EXPECT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.error, asio::error::connection_reset);
}

TEST(LineReader, InvalidUtf8BecomesReplacementCharacters) {
  // The literals are split because a hex escape takes in every hex digit after it, here b and c.
  // The lone FF gives one U+FFFD, the cut-off sequence E2 82 gives one for both bytes, and the
  // complete F0 9F 98 80 stays U+1F600.
  auto out = read_all({"PRIVMSG #a :a\xff" "b\xe2\x82" "c\xf0\x9f\x98\x80\r\n"});
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], "PRIVMSG|a\uFFFDb\uFFFDc\U0001F600");
}

TEST(LineReader, UnreadableLinesAreCountedAndSkipped) {
  // The empty line, the prefix without a command and the blank line are the three counted with
  // PING :ok. @tags-only comes later, so its count does not reach out.skipped.
  auto out = read_all({"\r\n:only.a.prefix\r\n   \nPING :ok\r\n@tags-only\r\n"});
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], "PING|ok");
  EXPECT_EQ(out.skipped[0], 3u);
  EXPECT_EQ(out.error, LineError::ConnectionEnded);
}

TEST(LineReader, HundredMegabytesWithoutLineFeedStayBounded) {
  auto peer = std::make_shared<MemoryPeer>();
  LineReaderState state;
  std::size_t remaining = 100u * 1000u * 1000u;
  std::size_t largest = 0;
  // Runs once the chunk is used up, whenever the reader wants bytes, so it samples line_buffer
  // during the flood. Returning 0, when remaining is spent, ends the stream.
  peer->generator = [&](char* out, std::size_t max) {
    largest = std::max(largest, state.line_buffer.size());
    const std::size_t n = std::min(max, remaining);
    std::memset(out, 'z', n);
    remaining -= n;
    return n;
  };
  peer->chunks = {"PING :before\r\n"};
  auto out = read_all(peer, state);
  EXPECT_EQ(remaining, 0u);
  EXPECT_LE(largest, max_line_bytes);
  EXPECT_LE(state.line_buffer.capacity(), max_line_bytes);
  EXPECT_EQ(out.lines, std::vector<std::string>{"PING|before"});
  EXPECT_EQ(state.skipped_lines, 1u);  // one over-long line, however long
  EXPECT_EQ(out.error, LineError::ConnectionEnded);
}

// The session loop abandons a pending read when another source wins; the half-read line must
// survive in the state and the reader.
TEST(LineReader, CancelledReadKeepsTheHalfLine) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    asio::local::stream_protocol::socket ours(ex), theirs(ex);
    asio::local::connect_pair(ours, theirs);
    auto [read_half, write_half] = kivo_core::runtime::adapt_stream(std::move(ours)).split();
    BufferedReader reader(std::move(read_half));
    LineReaderState state;
    co_await asio::async_write(theirs, asio::buffer(std::string_view("PING :one\r\nPRIVMSG #a :first ha")),
                               asio::use_awaitable);
    auto first = co_await read_message(reader, state);
    // The coroutines use EXPECT because ASSERT macros contain a plain return, which a coroutine
    // may not have.
    EXPECT_TRUE(first && first->command() == "PING");

    asio::steady_timer timer(ex, std::chrono::milliseconds(50));
    // The || operator cancels the side that loses and gives a variant whose index names the
    // winner. as_tuple makes the timer deliver its error code as a value instead of throwing.
    auto raced = co_await (read_message(reader, state) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    EXPECT_EQ(raced.index(), 1u);  // the timer won, the read was cancelled
    EXPECT_EQ(state.line_buffer, "PRIVMSG #a :first ha");

    co_await asio::async_write(theirs, asio::buffer(std::string_view("lf\r\n")), asio::use_awaitable);
    auto second = co_await read_message(reader, state);
    EXPECT_TRUE(second);
    if (second) {
      EXPECT_EQ(second->param(1), "first half");
    }
    theirs.close();
    auto end = co_await read_message(reader, state);
    EXPECT_TRUE(!end && end.error() == LineError::ConnectionEnded);
  });
}

// The feed keeps one reader task per transport, so a session can lose races against the feed
// as often as it likes: every line still arrives, in order, with its skipped count.
TEST(LineFeed, RacesLoseNoLineAndClosingEndsTheReader) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    asio::local::stream_protocol::socket ours(ex), theirs(ex);
    asio::local::connect_pair(ours, theirs);
    auto [read_half, write_half] = kivo_core::runtime::adapt_stream(std::move(ours)).split();
    auto feed = std::make_unique<kivo_core::irc::LineFeed>(ex, BufferedReader(std::move(read_half)));

    std::string wire;
    for (int i = 0; i < 300; ++i) {
      // At 9002 bytes with its CR LF this exceeds the limit of 8704, so it is dropped and counted
      // with the line that follows, number 150.
      if (i == 150) wire += std::string(9000, 'x') + "\r\n";
      wire += "PING :" + std::to_string(i) + "\r\n";
    }
    asio::co_spawn(
        ex,
        [&theirs, wire]() -> asio::awaitable<void> {
          for (std::size_t at = 0; at < wire.size(); at += 777) {
            // Pieces of 777 bytes ignore line bounds. The temporary string from substr lives until
            // the co_await expression ends, which keeps the buffer valid for the whole write.
            co_await asio::async_write(theirs, asio::buffer(wire.substr(at, 777)), asio::as_tuple(asio::use_awaitable));
            asio::steady_timer pause(theirs.get_executor(), std::chrono::microseconds(200));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
          }
        },
        asio::detached);

    int expected = 0, lost_races = 0;
    while (expected < 300) {
      // Half the writer's 200-microsecond pause, so the timer can win while no line is waiting. A
      // lost race leaves expected as it is, and a line lost with the cancelled next() would show
      // as a wrong number below.
      asio::steady_timer timer(ex, std::chrono::microseconds(100));
      auto raced = co_await (feed->next() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (raced.index() == 1) {
        ++lost_races;
        continue;
      }
      auto& line = std::get<0>(raced);
      EXPECT_TRUE(line.result);
      if (!line.result) co_return;
      EXPECT_EQ(line.result->param(0), std::to_string(expected));
      EXPECT_EQ(line.skipped_lines, expected == 150 ? 1u : 0u);
      ++expected;
    }
    // Without a lost race the loop would have proved nothing about cancelled waits.
    EXPECT_GT(lost_races, 0);

    // Dropping the feed closes the read side at once: the peer sees the end of the stream.
    feed.reset();
    char byte;
    // write_half is still alive in this frame, so the end of the stream has to come from
    // destroying the feed.
    auto [ec, n] = co_await theirs.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(ec, asio::error::eof);
  });
}

// Takes every line as the session loop does: what try_next() gives, then a wait on ready().
Outcome take_all(std::vector<std::string> chunks) {
  auto peer = std::make_shared<MemoryPeer>();
  peer->chunks.assign(chunks.begin(), chunks.end());
  return run_async([&](asio::any_io_executor ex) -> asio::awaitable<Outcome> {
    auto [read_half, write_half] = kivo_testing::memory_stream(ex, peer).split();
    kivo_core::irc::LineFeed feed(ex, BufferedReader(std::move(read_half)));
    Outcome out;
    for (;;) {
      while (auto fed = feed.try_next()) {
        if (!fed->result) {
          out.error = fed->result.error();
          EXPECT_TRUE(feed.ended());
          EXPECT_FALSE(feed.try_next());
          co_return out;
        }
        const auto& m = *fed->result;
        out.lines.push_back(std::string(m.command()) + "|" + std::string(m.params().empty() ? "" : m.params().back()));
        out.skipped.push_back(fed->skipped_lines);
      }
      // ready() yields no error even when the stream has ended; the loop finds the ending through
      // try_next() on its next turn.
      EXPECT_FALSE(co_await feed.ready());
    }
  });
}

// The session takes lines where the reads left them in the buffer: wherever the reads cut (a
// line over two reads, between its CR and LF, an over-long line over several), every line
// arrives whole and in order, with the over-long line counted before the next, and the end of
// the stream after half a line ends it.
TEST(LineFeed, LinesTakenFromTheBufferSurviveEveryCut) {
  std::string wire;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    if (i == 20) wire += std::string(9000, 'x') + "\r\n";
    wire += "@msgid=m" + std::to_string(i) + " :a!b@c PRIVMSG #x :line " + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
    expected.push_back("PRIVMSG|line " + std::to_string(i));
  }
  wire += "PRIVMSG #x :half a li";
  std::vector<std::uint32_t> skipped(40, 0);
  skipped[20] = 1;

  std::vector<std::vector<std::string>> cuts;
  // Step 1 puts each byte in its own chunk, step 4096 spreads the 9002-byte line over three, and
  // wire.size() gives everything at once.
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{61}, std::size_t{4096}, wire.size()}) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < wire.size(); at += step) chunks.push_back(wire.substr(at, step));
    cuts.push_back(std::move(chunks));
  }
  const std::size_t cr = wire.find('\r') + 1;  // between a CR and its LF
  cuts.push_back({wire.substr(0, cr), wire.substr(cr)});

  for (const auto& chunks : cuts) {
    const Outcome out = take_all(chunks);
    EXPECT_EQ(out.lines, expected) << chunks.size() << " reads";
    EXPECT_EQ(out.skipped, skipped) << chunks.size() << " reads";
    EXPECT_EQ(out.error, LineError::ConnectionEnded) << chunks.size() << " reads";
  }
}

TEST(LineFeed, TheEndingErrorComesOnceThenTheFeedIsClosed) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto peer = std::make_shared<MemoryPeer>();
    // The line :bad has a prefix and no command, so it is skipped and counted with PING :2. The CR
    // inside the last line is what ends the feed.
    peer->chunks = {"PING :1\r\n:bad\r\nPING :2\r\nPRIVMSG #a :x\ry\r\n"};
    auto [read_half, write_half] = kivo_testing::memory_stream(ex, peer).split();
    kivo_core::irc::LineFeed feed(ex, BufferedReader(std::move(read_half)));
    auto one = co_await feed.next();
    EXPECT_TRUE(one.result && one.result->param(0) == "1");
    auto two = co_await feed.next();
    EXPECT_TRUE(two.result && two.result->param(0) == "2");
    EXPECT_EQ(two.skipped_lines, 1u);
    auto three = co_await feed.next();
    EXPECT_TRUE(!three.result && three.result.error() == LineError::InvalidFrame);
    auto after = co_await feed.next();
    EXPECT_TRUE(!after.result && after.result.error() == kivo_core::runtime::RuntimeError::ChannelClosed);
  });
}

}  // namespace
