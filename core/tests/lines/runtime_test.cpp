#include "runtime/blocking.hpp"
#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/timeout.hpp"
#include "runtime/watch.hpp"
#include "testing/async_test.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace kivo_core::runtime;
using kivo_testing::run_async;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

TEST(Channel, SendWaitsForRoomAndValuesArriveInOrder) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [tx, rx] = channel<int>(ex, 2);
    auto sent = std::make_shared<int>(0);
    asio::co_spawn(
        ex,
        [tx = std::move(tx), sent]() mutable -> asio::awaitable<void> {
          for (int i = 0; i < 5; ++i) {
            EXPECT_FALSE(co_await tx.send(i));
            ++*sent;
          }
        },
        asio::detached);
    co_await sleep_for(20ms);
    EXPECT_EQ(*sent, 2);  // the third send waits for room
    std::vector<int> got;
    for (;;) {
      auto v = co_await rx.receive();
      if (!v) {
        EXPECT_EQ(v.error(), RuntimeError::ChannelClosed);  // every sender gone, queue drained
        break;
      }
      got.push_back(*v);
    }
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  });
}

// try_send_keeping leaves a refused value with the caller; the order survives the queue's
// storage wrapping around and growing while values are queued.
TEST(Channel, TrySendKeepingAndOrderAcrossWrapAndGrowth) {
  asio::io_context io;
  auto ends = channel<std::string>(io.get_executor(), 6);
  auto& tx = ends.first;
  auto& rx = ends.second;
  std::vector<std::string> got;
  int next = 0;
  auto offer = [&] {
    std::string value = "value " + std::to_string(next);
    const auto ec = tx.try_send_keeping(value);
    if (!ec) {
      EXPECT_TRUE(value.empty() || value != "value " + std::to_string(next));  // moved away
      ++next;
    }
    return std::make_pair(ec, value);
  };
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(offer().first);
  for (int i = 0; i < 2; ++i) got.push_back(*rx.try_receive());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(offer().first);  // wraps around, then grows
  const auto [full, kept] = offer();
  EXPECT_EQ(full, RuntimeError::ChannelFull);
  EXPECT_EQ(kept, "value 8");  // still the caller's
  while (auto v = rx.try_receive()) got.push_back(std::move(*v));
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back("value " + std::to_string(i));
  EXPECT_EQ(got, expected);
  rx.close();
  std::string late = "late";
  EXPECT_EQ(tx.try_send_keeping(late), RuntimeError::ChannelClosed);
  EXPECT_EQ(late, "late");
}

TEST(Channel, QueuedValuesOutliveTheLastSender) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [tx, rx] = channel<std::string>(ex, 4);
    EXPECT_FALSE(tx.try_send("a"));
    {
      auto copy = tx;
      EXPECT_FALSE(co_await copy.send("b"));
    }
    { auto gone = std::move(tx); }
    EXPECT_EQ(*(co_await rx.receive()), "a");
    EXPECT_EQ(*(co_await rx.receive()), "b");
    EXPECT_TRUE(rx.ended());
    EXPECT_EQ((co_await rx.receive()).error(), RuntimeError::ChannelClosed);
  });
}

// The receiver going away answers blocked and later senders, and drops the queued values, so a
// reply handle inside one tells its caller.
TEST(Channel, ReceiverLossFailsSendersAndDropsQueuedReplies) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [tx, rx] = channel<OneshotSender<int>>(ex, 1);
    auto [reply_tx, reply_rx] = oneshot<int>(ex);
    EXPECT_FALSE(tx.try_send(std::move(reply_tx)));
    auto [other_tx, other_rx] = oneshot<int>(ex);
    EXPECT_EQ(tx.try_send(std::move(other_tx)), RuntimeError::ChannelFull);
    EXPECT_EQ((co_await other_rx.receive()).error(), RuntimeError::ChannelClosed);

    auto blocked_result = std::make_shared<boost::system::error_code>();
    auto blocked_done = std::make_shared<bool>(false);
    auto [third_tx, third_rx] = oneshot<int>(ex);
    asio::co_spawn(
        ex,
        [tx = tx, blocked_result, blocked_done, t = std::move(third_tx)]() mutable -> asio::awaitable<void> {
          *blocked_result = co_await tx.send(std::move(t));
          *blocked_done = true;
        },
        asio::detached);
    co_await sleep_for(10ms);
    EXPECT_FALSE(*blocked_done);
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ((co_await reply_rx.receive()).error(), RuntimeError::ChannelClosed);
    co_await sleep_for(10ms);
    EXPECT_TRUE(*blocked_done);
    EXPECT_EQ(*blocked_result, RuntimeError::ChannelClosed);
    EXPECT_EQ((co_await third_rx.receive()).error(), RuntimeError::ChannelClosed);
    auto [late_tx, late_rx] = oneshot<int>(ex);
    EXPECT_EQ(co_await tx.send(std::move(late_tx)), RuntimeError::ChannelClosed);
    EXPECT_FALSE(co_await tx.closed());
  });
}

TEST(Channel, CancelledReceiveLosesNothing) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto [tx, rx] = channel<int>(ex, 4);
    auto raced = co_await (rx.receive() || sleep_for(10ms));
    EXPECT_EQ(raced.index(), 1u);
    EXPECT_FALSE(tx.try_send(7));
    auto v = co_await rx.receive();
    EXPECT_TRUE(v && *v == 7);
  });
}

TEST(Channel, ClosedCompletesWhenTheReceiverGoes) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [tx, rx] = channel<int>(ex, 1);
    auto holder = std::make_shared<std::optional<Receiver<int>>>(std::move(rx));
    asio::co_spawn(
        ex,
        [holder]() -> asio::awaitable<void> {
          co_await sleep_for(10ms);
          holder->reset();
        },
        asio::detached);
    auto waiter = tx;
    EXPECT_FALSE(co_await waiter.closed());
    EXPECT_TRUE(tx.is_closed());
  });
}

// Producers on several threads through a small queue, each sending its own `each` values with
// `produce(sender, first, each)`, and one receiver summing them with `consume(receiver)`: the sum
// received, or nothing when the hand-over got stuck.
template <class Produce, class Consume>
std::optional<long long> through_threads(std::size_t capacity, int producers, int each, Produce produce,
                                         Consume consume) {
  asio::thread_pool threads(4);
  auto [tx, rx] = channel<int>(threads.get_executor(), capacity);
  for (int p = 0; p < producers; ++p)
    asio::co_spawn(asio::make_strand(threads), produce(tx, p * each, each), asio::detached);
  { auto gone = std::move(tx); }
  std::promise<long long> total;
  asio::co_spawn(
      asio::make_strand(threads),
      [receiver = &rx, &total, consume]() -> asio::awaitable<void> { total.set_value(co_await consume(*receiver)); },
      asio::detached);
  auto future = total.get_future();
  if (future.wait_for(30s) != std::future_status::ready) return std::nullopt;
  threads.join();
  return future.get();
}

// Many producers on several threads through a small queue: nothing lost, nothing stuck.
TEST(Channel, ManyThreadsThroughASmallQueue) {
  constexpr int producers = 6, each = 2000;
  const auto sum = through_threads(
      3, producers, each,
      [](Sender<int> tx, int first, int count) -> asio::awaitable<void> {
        for (int i = 0; i < count; ++i) EXPECT_FALSE(co_await tx.send(first + i));
      },
      [](Receiver<int>& rx) -> asio::awaitable<long long> {
        long long sum = 0;
        for (;;) {
          auto v = co_await rx.receive();
          if (!v) break;
          sum += *v;
        }
        co_return sum;
      });
  const long long n = producers * each;
  EXPECT_EQ(sum, n * (n - 1) / 2);
}

// Runs of values: as many as there is room for go in, in order; a take stops at its limit or
// after the value that ends the run, and lets a sender that waits for room go on.
TEST(Channel, RunsOfValuesGoInAndOutInOrder) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [tx, rx] = channel<int>(ex, 4);
    std::vector<int> values{1, 2, 3, 4, 5, 6};
    auto queued = tx.try_send_many(std::span<int>(values));
    EXPECT_EQ(queued.value(), 4u);  // full after four
    std::vector<int> got;
    EXPECT_EQ(rx.try_receive_many(got, 10, [](int v) { return v == 2; }), 2u);  // up to and with the 2
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    queued = tx.try_send_many(std::span<int>(values).subspan(4));
    EXPECT_EQ(queued.value(), 2u);
    EXPECT_EQ(rx.try_receive_many(got, 3), 3u);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));

    // A sender waiting for room goes on after a take of several.
    auto sent = std::make_shared<int>(0);
    asio::co_spawn(
        ex,
        [tx = tx, sent]() mutable -> asio::awaitable<void> {
          for (int v : {7, 8, 9, 10, 11}) {
            EXPECT_FALSE(co_await tx.send(v));
            ++*sent;
          }
        },
        asio::detached);
    co_await sleep_for(20ms);
    EXPECT_EQ(*sent, 3);  // 6 and three more fill the queue
    EXPECT_EQ(rx.try_receive_many(got, 4), 4u);
    co_await sleep_for(20ms);
    EXPECT_EQ(*sent, 5);
    while (rx.try_receive_many(got, 10) != 0) {
    }
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    rx.close();
    EXPECT_EQ(tx.try_send_many(std::span<int>(values)).error(), RuntimeError::ChannelClosed);
  });
}

// Runs handed over between threads through a small queue, sent and taken several at a time,
// the receiver woken for every value or only for three at once: nothing lost, nobody left
// waiting (the last values, fewer than three, wake it as the queue ends).
TEST(Channel, RunsBetweenThreadsLoseNoWakeUp) {
  constexpr int producers = 4, each = 3000;
  for (const std::size_t at_least : {1, 3}) {
    SCOPED_TRACE(at_least);
    const auto sum = through_threads(
        5, producers, each,
        [](Sender<int> tx, int first, int count) -> asio::awaitable<void> {
          std::vector<int> run;
          for (int i = 0; i < count; ++i) {
            run.push_back(first + i);
            if (run.size() < 7 && i + 1 < count) continue;
            std::size_t sent = 0;
            while (sent < run.size()) {
              sent += tx.try_send_many(std::span<int>(run).subspan(sent)).value();
              if (sent < run.size()) EXPECT_FALSE(co_await tx.send(run[sent++]));  // full: wait for room
            }
            run.clear();
          }
        },
        [at_least](Receiver<int>& rx) -> asio::awaitable<long long> {
          long long sum = 0;
          std::vector<int> got;
          while (!rx.ended()) {
            got.clear();
            if (rx.try_receive_many(got, 4) == 0) {
              EXPECT_FALSE(co_await rx.ready(at_least));
              continue;
            }
            for (int v : got) sum += v;
          }
          co_return sum;
        });
    const long long n = producers * each;
    EXPECT_EQ(sum, n * (n - 1) / 2);
  }
}

// A receiver that waits for several values is woken once they are all queued, once the queue
// is full (it never holds more), or once the queue ends; fewer leave it waiting.
TEST(Channel, ReadyForSeveralWakesOnlyWhenTheyAreThere) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto ends = channel<int>(ex, 4);
    auto& tx = ends.first;
    auto& rx = ends.second;
    auto woken = std::make_shared<int>(0);
    const auto wait_for = [&, woken](std::size_t at_least) {
      asio::co_spawn(
          ex,
          [&rx, woken, at_least]() -> asio::awaitable<void> {
            EXPECT_FALSE(co_await rx.ready(at_least));
            ++*woken;
          },
          asio::detached);
    };
    wait_for(3);
    co_await sleep_for(5ms);
    EXPECT_FALSE(tx.try_send(1));
    EXPECT_FALSE(tx.try_send(2));
    co_await sleep_for(10ms);
    EXPECT_EQ(*woken, 0) << "woken by two of three";
    EXPECT_FALSE(tx.try_send(3));
    co_await sleep_for(10ms);
    EXPECT_EQ(*woken, 1);

    // More than the queue holds: woken once it is full.
    wait_for(10);
    co_await sleep_for(10ms);
    EXPECT_EQ(*woken, 1) << "woken by three of a queue of four";
    EXPECT_FALSE(tx.try_send(4));
    co_await sleep_for(10ms);
    EXPECT_EQ(*woken, 2);

    // The queue ends with fewer than asked for.
    std::vector<int> got;
    EXPECT_EQ(rx.try_receive_many(got, 10), 4u);
    EXPECT_FALSE(tx.try_send(5));
    wait_for(3);
    co_await sleep_for(10ms);
    EXPECT_EQ(*woken, 2);
    { auto gone = std::move(tx); }
    co_await sleep_for(10ms);
    EXPECT_EQ(*woken, 3);
  });
}

TEST(Oneshot, DeliversOnceOrReportsTheLostSide) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    {
      auto [tx, rx] = oneshot<std::string>(ex);
      asio::co_spawn(
          ex,
          [t = std::move(tx)]() mutable -> asio::awaitable<void> {
            co_await sleep_for(5ms);
            EXPECT_TRUE(t.send("done"));
          },
          asio::detached);
      auto v = co_await rx.receive();
      EXPECT_TRUE(v && *v == "done");
    }
    {
      auto [tx, rx] = oneshot<int>(ex);
      { auto gone = std::move(tx); }
      EXPECT_EQ((co_await rx.receive()).error(), RuntimeError::ChannelClosed);
    }
    {
      auto [tx, rx] = oneshot<int>(ex);
      EXPECT_FALSE(tx.is_closed());
      { auto gone = std::move(rx); }
      EXPECT_TRUE(tx.is_closed());
      EXPECT_FALSE(tx.send(1));
    }
  });
}

TEST(Watch, EveryChangeAndSenderLossWakeEveryReceiver) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [tx, rx] = watch<bool>(ex, false);
    auto rx2 = rx;
    EXPECT_FALSE(rx.has_changed());
    auto woken = std::make_shared<int>(0);
    for (auto* r : {&rx, &rx2}) {
      asio::co_spawn(
          ex,
          [r = *r, woken]() mutable -> asio::awaitable<void> {
            if (!co_await r.changed() && r.get()) ++*woken;
          },
          asio::detached);
    }
    co_await sleep_for(5ms);
    EXPECT_EQ(*woken, 0);
    tx.send(true);
    co_await sleep_for(5ms);
    EXPECT_EQ(*woken, 2);
    EXPECT_TRUE(rx.has_changed());
    EXPECT_FALSE(co_await rx.changed());  // the unseen value answers at once
    EXPECT_FALSE(rx.has_changed());

    auto sender_copy = tx;
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.sender_gone());
    sender_copy.send(false);
    { auto gone = std::move(sender_copy); }
    EXPECT_FALSE(co_await rx.changed());  // the last value first
    EXPECT_EQ(co_await rx.changed(), RuntimeError::ChannelClosed);
    EXPECT_TRUE(rx.sender_gone());
  });
  // A value stored after every receiver is gone replaces the old one all the same.
  asio::io_context context;
  auto [tx, rx] = watch<int>(context.get_executor(), 1);
  { auto gone = std::move(rx); }
  tx.send(2);
  EXPECT_EQ(tx.get(), 2);
}

TEST(Notifier, StoresOnePermit) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    Notifier n(ex);
    n.notify();
    n.notify();
    EXPECT_FALSE(co_await n.wait());
    auto raced = co_await (n.wait() || sleep_for(10ms));
    EXPECT_EQ(raced.index(), 1u);  // the second notify was not kept
    n.notify();
    EXPECT_TRUE(n.try_take());
    EXPECT_FALSE(n.try_take());
  });
}

// The session loop races the probe against other sources in nested races: a probe that comes
// together with another source must still be there for the next look, whichever one won.
TEST(Notifier, ReadyLeavesThePermitWhoeverWinsTheRace) {
  run_async([](asio::any_io_executor ex) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    Notifier n(ex);
    const auto at_once = []() -> asio::awaitable<void> { co_return; };
    for (int i = 0; i < 20; ++i) {
      n.notify();
      auto raced = co_await ((sleep_for(1h) || n.ready()) || at_once());
      EXPECT_TRUE(n.try_take()) << "round " << i << ", won by " << raced.index();
      // Nothing stored: a ready() that loses takes nothing either.
      auto idle = co_await (n.ready() || sleep_for(1ms));
      EXPECT_EQ(idle.index(), 1u);
      n.notify();
      EXPECT_TRUE(n.try_take());
    }
  });
}

TEST(Timeout, PassesTheResultOrSaysTheDeadlineElapsed) {
  run_async([](asio::any_io_executor) -> asio::awaitable<void> {
    auto quick = co_await with_timeout(1s, []() -> asio::awaitable<int> { co_return 5; }());
    EXPECT_TRUE(quick && *quick == 5);

    auto slow = co_await with_timeout(10ms, []() -> asio::awaitable<int> {
      co_await sleep_for(5s);
      co_return 1;
    }());
    EXPECT_FALSE(slow);
    EXPECT_EQ(slow.error(), RuntimeError::DeadlineElapsed);
    EXPECT_EQ(slow.error().message(), "deadline has elapsed");

    using R = kivo_core::Result<std::string, boost::system::error_code>;
    auto failed = co_await with_timeout(1s, []() -> asio::awaitable<R> {
      co_return boost::system::error_code(asio::error::connection_refused);
    }());
    static_assert(std::is_same_v<decltype(failed), R>);
    EXPECT_EQ(failed.error(), asio::error::connection_refused);

    auto nothing = co_await with_timeout(10ms, sleep_for(5s));
    EXPECT_EQ(nothing.error(), RuntimeError::DeadlineElapsed);
  });
}

TEST(Blocking, RunsOnThePoolAndResumesAtHome) {
  asio::thread_pool pool(2);
  asio::io_context context;
  run_async(context, [&](asio::any_io_executor) -> asio::awaitable<void> {
    const auto home = std::this_thread::get_id();
    auto v = co_await run_blocking(pool, [&] {
      EXPECT_NE(std::this_thread::get_id(), home);
      return std::string("from the pool");
    });
    EXPECT_TRUE(v && *v == "from the pool");
    EXPECT_EQ(std::this_thread::get_id(), home);
    EXPECT_TRUE(context.get_executor().running_in_this_thread());

    auto failed = co_await run_blocking(pool, []() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(failed.error(), RuntimeError::TaskFailed);
    std::atomic<bool> ran{false};
    auto done = co_await run_blocking(pool, [&] { ran = true; });
    EXPECT_TRUE(done && ran);
  });
  pool.join();
}

// The function's captures are released exactly once, whether it is moved in or copied.
TEST(Blocking, ReleasesTheFunctionOnce) {
  asio::thread_pool pool(1);
  asio::io_context context;
  const auto held = std::make_shared<int>(7);
  run_async(context, [&](asio::any_io_executor) -> asio::awaitable<void> {
    const auto copy = held;
    auto job = [copy] { return *copy; };
    auto moved = co_await run_blocking(pool, std::move(job));
    EXPECT_TRUE(moved && *moved == 7);
    auto copied = co_await run_blocking(pool, job);
    EXPECT_TRUE(copied && *copied == 7);
    auto only = [copy] { (void)*copy; };
    auto done = co_await run_blocking(pool, std::move(only));
    EXPECT_TRUE(done);
  });
  pool.join();
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
