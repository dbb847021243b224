#include "runtime/pipe.hpp"
#include "runtime/timeout.hpp"
#include "testing/async_test.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using kivo_core::runtime::make_pipe;
using kivo_core::runtime::ReadHalf;
using kivo_core::runtime::WriteHalf;
using kivo_testing::run_async;
using namespace std::chrono_literals;

asio::awaitable<std::string> read_all(ReadHalf& half) {
  std::string out;
  char chunk[1000];
  for (;;) {
    auto [ec, n] = co_await half.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    out.append(chunk, n);
    if (ec) break;
  }
  co_return out;
}

TEST(Pipe, BothDirectionsThenEndOfStreamAfterShutdown) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [a, b] = make_pipe(ex);
    auto [a_in, a_out] = std::move(a).split();
    auto [b_in, b_out] = std::move(b).split();
    co_await asio::async_write(a_out, asio::buffer(std::string("to b")), asio::use_awaitable);
    co_await asio::async_write(b_out, asio::buffer(std::string("to a")), asio::use_awaitable);
    co_await a_out.async_shutdown(asio::use_awaitable);
    EXPECT_EQ(co_await read_all(b_in), "to b");  // buffered bytes first, then end of stream
    char buf[8];
    auto [ec, n] = co_await a_in.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(std::string(buf, n), "to a");
    // Writing after one's own shutdown fails.
    auto [wec, wn] = co_await a_out.async_write_some(asio::buffer("x", 1), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(wec, asio::error::broken_pipe);
  });
}

TEST(Pipe, FullBufferMakesWriterWaitAndLosesNothing) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [a, b] = make_pipe(ex, 1000);
    auto [a_in, a_out] = std::move(a).split();
    auto [b_in, b_out] = std::move(b).split();
    std::string data;
    for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26);
    // A write that would block is cut off by the time limit; it loses nothing.
    auto partial = co_await kivo_core::runtime::with_timeout(
        50ms, a_out.async_write_some(asio::buffer(data), asio::use_awaitable));
    EXPECT_EQ(partial.value(), 1000u);  // what fit
    auto blocked = co_await kivo_core::runtime::with_timeout(
        50ms, a_out.async_write_some(asio::buffer(data.data() + 1000, 10), asio::use_awaitable));
    EXPECT_EQ(blocked.error(), kivo_core::runtime::RuntimeError::DeadlineElapsed);
    // A writer and a reader together move all of it.
    std::string got;
    auto writer = [&, &a_out = a_out]() -> asio::awaitable<void> {
      co_await asio::async_write(a_out, asio::buffer(data.data() + 1000, data.size() - 1000), asio::use_awaitable);
      a_out.close();
    };
    asio::co_spawn(ex, writer(), asio::detached);
    got = co_await read_all(b_in);
    EXPECT_EQ(got, data);
  });
}

// A write without a wait takes what fits and nothing once the buffer is full, wakes a reader that
// waits, and reports what a write would report once an end is gone.
TEST(Pipe, WriteNowTakesWhatFitsWithoutWaiting) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [a, b] = make_pipe(ex, 8);
    auto [a_in, a_out] = std::move(a).split();
    auto [b_in, b_out] = std::move(b).split();
    std::string got;
    char buf[16];
    bool read_done = false;
    b_in.async_read_some(asio::buffer(buf), [&](error_code ec, std::size_t n) {
      EXPECT_FALSE(ec);
      got.append(buf, n);
      read_done = true;
    });
    co_await asio::post(ex, asio::use_awaitable);
    EXPECT_FALSE(read_done);  // nothing to read yet: the read waits
    error_code ec;
    EXPECT_EQ(a_out.write_now(asio::buffer("hello", 5), ec), 5u);
    EXPECT_FALSE(ec);
    for (int i = 0; i < 3 && !read_done; ++i) co_await asio::post(ex, asio::use_awaitable);
    EXPECT_TRUE(read_done);
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(a_out.write_now(asio::buffer("0123456789", 10), ec), 8u);  // what fits
    EXPECT_EQ(a_out.write_now(asio::buffer("x", 1), ec), 0u);           // full: nothing, no error
    EXPECT_FALSE(ec);
    auto [rec, n] = co_await b_in.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(std::string(buf, n), "01234567");
    EXPECT_EQ(a_out.write_now(asio::buffer("", 0), ec), 0u);
    EXPECT_FALSE(ec);
    b_in.close();
    EXPECT_EQ(a_out.write_now(asio::buffer("x", 1), ec), 0u);
    EXPECT_EQ(ec, asio::error::broken_pipe);
    a_out.close();
    EXPECT_EQ(a_out.write_now(asio::buffer("x", 1), ec), 0u);
    EXPECT_EQ(ec, asio::error::operation_aborted);
  });
}

// An operation that can complete at once still completes after its initiating call: a composed
// read or write that starts its next step from the completion would otherwise nest a call per
// step while the pipe stays ready, and a fast peer runs the stack out.
TEST(Pipe, ReadyOperationsCompleteOutsideTheirInitiatingCall) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [a, b] = make_pipe(ex);
    auto [a_in, a_out] = std::move(a).split();
    auto [b_in, b_out] = std::move(b).split();
    const std::string data = "ready";
    bool initiating = true;
    std::vector<bool> inside;
    a_out.async_write_some(asio::buffer(data), [&](error_code, std::size_t) { inside.push_back(initiating); });
    initiating = false;
    co_await asio::post(ex, asio::use_awaitable);
    char buf[8];
    initiating = true;
    b_in.async_read_some(asio::buffer(buf), [&](error_code, std::size_t) { inside.push_back(initiating); });
    initiating = false;
    co_await asio::post(ex, asio::use_awaitable);
    EXPECT_EQ(inside, (std::vector<bool>{false, false}));

    // And a long run of ready steps leaves the stack as it found it.
    std::string bulk(4 << 20, 'x');
    auto writer = [&, &a_out = a_out]() -> asio::awaitable<void> {
      for (std::size_t at = 0; at < bulk.size(); at += 64)
        co_await asio::async_write(a_out, asio::buffer(bulk.data() + at, 64), asio::use_awaitable);
      a_out.close();
    };
    asio::co_spawn(ex, writer(), asio::detached);
    EXPECT_EQ((co_await read_all(b_in)).size(), bulk.size());
  });
}

TEST(Pipe, DroppedEndGivesPeerEndOfStreamAndBrokenPipe) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [a, b] = make_pipe(ex);
    auto [b_in, b_out] = std::move(b).split();
    {
      auto [a_in, a_out] = std::move(a).split();
      co_await asio::async_write(a_out, asio::buffer(std::string("last")), asio::use_awaitable);
    }  // both halves gone: the end is closed
    EXPECT_EQ(co_await read_all(b_in), "last");
    auto [ec, n] = co_await b_out.async_write_some(asio::buffer("x", 1), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(ec, asio::error::broken_pipe);
  });
}

TEST(Pipe, ClosingWakesOwnWaitingRead) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [a, b] = make_pipe(ex);
    auto [a_in, a_out] = std::move(a).split();
    char buf[4];
    asio::steady_timer timer(ex, 20ms);
    timer.async_wait([&a_in = a_in](error_code) { a_in.close(); });
    auto [ec, n] = co_await a_in.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(ec, asio::error::operation_aborted);
  });
}

}  // namespace
