// A read that loses a race (here to a timer, through `||`) is cancelled through its coroutine's
// cancellation slot. The subscription must carry on as if that read had never waited: a later
// wake-up reaches the next read, and a wake-up that crossed the cancellation is not lost, so
// events it announced are still read.

#include "lib/core.hpp"
#include "lib/next_batch.hpp"
#include "lib/notifier.hpp"
#include "watchdog.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

namespace kivo_core::lib {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

struct Log {
  std::vector<int> applied;
};
struct Append {
  void operator()(Log& log, int event) const { log.applied.push_back(event); }
};
using TestCore = Core<Log, int, Append>;
using TestBatch = Batch<int>;
using TimerResult = std::tuple<boost::system::error_code>;

std::vector<int> values(const TestBatch& batch) {
  std::vector<int> out;
  for (const auto& s : batch.events) out.push_back(s.event);
  return out;
}

// Runs `io` until `done` holds; false when it does not within a few seconds (a lost wake-up).
bool run_until(asio::io_context& io, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_for(10ms);
  }
  return true;
}

template <class T>
asio::awaitable<void> race(asio::steady_timer& timer, asio::awaitable<T> wait,
                           std::optional<std::variant<T, TimerResult>>& outcome) {
  outcome = co_await (std::move(wait) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

// Starts `wait || timer` on `io` and lets it reach its wait. The timer is the one to end the
// race: cancelling it completes it.
template <class T>
void start_race(asio::io_context& io, asio::steady_timer& timer, asio::awaitable<T> wait,
                std::optional<std::variant<T, TimerResult>>& outcome) {
  timer.expires_after(1h);
  asio::co_spawn(io, race(timer, std::move(wait), outcome), [](std::exception_ptr error) { EXPECT_FALSE(error); });
  io.restart();
  io.poll();
}

template <class T>
void start(asio::io_context& io, asio::awaitable<T> wait, std::optional<T>& answer) {
  asio::co_spawn(io, std::move(wait), [&answer](std::exception_ptr error, T value) {
    EXPECT_FALSE(error);
    answer = std::move(value);
  });
  io.restart();
  io.poll();
}

// After a read was cancelled, events published before or after the next read starts still reach
// it; several rounds in a row, on the same subscription.
TEST(CancelledWait, TheNextReadOfTheSubscriptionStillWakes) {
  Watchdog watchdog(60s);
  enum class Order { publish_then_read, read_then_publish };
  for (const auto order : {Order::publish_then_read, Order::read_then_publish}) {
    SCOPED_TRACE(order == Order::publish_then_read ? "publish then read" : "read then publish");
    asio::io_context io;
    asio::steady_timer timer(io);
    TestCore core(Log{});
    auto [snapshot, subscription] = core.subscribe(16);
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      std::optional<std::variant<TestBatch, TimerResult>> raced;
      start_race(io, timer, subscription.next_batch(16), raced);
      ASSERT_FALSE(raced) << "the read waits";
      timer.cancel();
      ASSERT_TRUE(run_until(io, [&] { return raced.has_value(); }));
      ASSERT_EQ(raced->index(), 1u) << "the timer won";

      std::optional<TestBatch> next;
      if (order == Order::publish_then_read) {
        core.publish(round);
        start(io, subscription.next_batch(16), next);
      } else {
        start(io, subscription.next_batch(16), next);
        ASSERT_FALSE(next) << "nothing to read yet";
        core.publish(round);
      }
      ASSERT_TRUE(run_until(io, [&] { return next.has_value(); })) << "the read after a cancelled one never woke";
      EXPECT_EQ(values(*next), std::vector<int>{round});
    }
  }
}

// The same one level down, for the notifier itself.
TEST(CancelledWait, TheNotifierStillWakesTheNextWait) {
  Watchdog watchdog(60s);
  asio::io_context io;
  asio::steady_timer timer(io);
  OnePermitNotifier notifier;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    std::optional<std::variant<bool, TimerResult>> raced;
    start_race(io, timer, notifier.async_wait(), raced);
    timer.cancel();
    ASSERT_TRUE(run_until(io, [&] { return raced.has_value(); }));
    ASSERT_EQ(raced->index(), 1u);

    std::optional<bool> waiting;
    start(io, notifier.async_wait(), waiting);
    ASSERT_FALSE(waiting);
    notifier.notify();
    ASSERT_TRUE(run_until(io, [&] { return waiting.has_value(); })) << "a waiting wait never woke";
    EXPECT_TRUE(*waiting);

    notifier.notify();  // a permit left with nobody waiting
    std::optional<bool> later;
    start(io, notifier.async_wait(), later);
    ASSERT_TRUE(run_until(io, [&] { return later.has_value(); })) << "the stored permit was not kept";
    EXPECT_TRUE(*later);
  }
}

// The wake-up and the cancellation both queued before the runtime gets to either, in both
// orders: whichever side wins, the event is read exactly once, and the permit is neither lost nor
// handed to a wait whose answer nobody takes.
TEST(CancelledWait, AWakeUpThatCrossesTheCancellationIsNotLost) {
  Watchdog watchdog(60s);
  enum class First { timer, publish };
  for (const auto first : {First::timer, First::publish}) {
    SCOPED_TRACE(first == First::timer ? "timer first" : "publish first");
    asio::io_context io;
    asio::steady_timer timer(io);
    TestCore core(Log{});
    auto [snapshot, subscription] = core.subscribe(16);
    std::optional<std::variant<TestBatch, TimerResult>> raced;
    start_race(io, timer, subscription.next_batch(16), raced);
    ASSERT_FALSE(raced);
    if (first == First::timer) {
      timer.cancel();
      core.publish(1);
    } else {
      core.publish(1);
      timer.cancel();
    }
    ASSERT_TRUE(run_until(io, [&] { return raced.has_value(); }));
    std::vector<int> seen;
    if (raced->index() == 0) seen = values(std::get<0>(*raced));

    core.publish(2);
    std::optional<TestBatch> next;
    start(io, subscription.next_batch(16), next);
    ASSERT_TRUE(run_until(io, [&] { return next.has_value(); }));
    for (int v : values(*next)) seen.push_back(v);
    EXPECT_EQ(seen, (std::vector<int>{1, 2})) << "won by " << (raced->index() == 0 ? "the read" : "the timer");

    // And the notifier alone: a permit that crossed a cancellation is kept for the next wait.
    OnePermitNotifier notifier;
    std::optional<std::variant<bool, TimerResult>> notified;
    start_race(io, timer, notifier.async_wait(), notified);
    if (first == First::timer) {
      timer.cancel();
      notifier.notify();
    } else {
      notifier.notify();
      timer.cancel();
    }
    ASSERT_TRUE(run_until(io, [&] { return notified.has_value(); }));
    if (notified->index() == 1) {
      std::optional<bool> kept;
      start(io, notifier.async_wait(), kept);
      ASSERT_TRUE(run_until(io, [&] { return kept.has_value(); })) << "the permit went to the cancelled wait";
      EXPECT_TRUE(*kept);
    }
  }
}

// The same race left to chance: the runtime on its own thread keeps reading against short timers
// while events are published from another thread. Every event is read once, in order. A reader
// slower than the publisher always finds events waiting, so now and then the publisher lets it
// catch up and stays quiet for longer than any timer: a read is then pending when its timer wins,
// and the next event comes after that cancelled wait.
TEST(CancelledWait, ReadsRacingShortTimersMissNothing) {
  Watchdog watchdog(120s);
  constexpr int events = 3000;
  asio::io_context io;
  TestCore core(Log{});
  auto [snapshot, subscription] = core.subscribe(events + 1);
  std::vector<int> seen;
  std::uint64_t timer_wins = 0;
  std::atomic<bool> finished = false;
  std::atomic<std::size_t> read = 0;
  asio::co_spawn(
      io,
      [&, &subscription = subscription]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        std::minstd_rand random(7);
        for (;;) {
          timer.expires_after(std::chrono::microseconds(random() % 50));
          auto outcome =
              co_await (subscription.next_batch(64) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
          if (outcome.index() == 1) {
            ++timer_wins;
            continue;
          }
          const auto& batch = std::get<0>(outcome);
          if (!batch.is_events()) break;
          for (int v : values(batch)) seen.push_back(v);
          read = seen.size();
        }
        finished = true;
      },
      [](std::exception_ptr error) { EXPECT_FALSE(error); });
  std::thread runner([&] { io.run(); });
  std::minstd_rand random(11);
  for (int n = 1; n <= events; ++n) {
    core.publish(n);
    if (n % 100 == 0) {
      while (read < static_cast<std::size_t>(n)) std::this_thread::sleep_for(std::chrono::microseconds(20));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else if (random() % 4 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40));
    }
  }
  core.close();
  runner.join();
  ASSERT_TRUE(finished);
  std::vector<int> expected;
  for (int n = 1; n <= events; ++n) expected.push_back(n);
  EXPECT_EQ(seen, expected);
  EXPECT_GT(timer_wins, 0u) << "the timers never won a race";
}

// A subscription may outlive the runtimes that read it, including one whose read was cancelled.
TEST(CancelledWait, ASubscriptionOutlivesTheRuntimesThatReadIt) {
  TestCore core(Log{});
  auto subscribed = core.subscribe(16);
  auto& subscription = subscribed.subscription;
  {
    asio::io_context io;
    asio::steady_timer timer(io);
    std::optional<std::variant<TestBatch, TimerResult>> raced;
    start_race(io, timer, subscription.next_batch(16), raced);
    timer.cancel();
    ASSERT_TRUE(run_until(io, [&] { return raced.has_value(); }));
    core.publish(1);
    std::optional<TestBatch> read;
    start(io, subscription.next_batch(16), read);
    ASSERT_TRUE(read);
    EXPECT_EQ(values(*read), std::vector<int>{1});
  }
  core.publish(2);
  EXPECT_EQ(values(subscription.wait_batch(16)), std::vector<int>{2});
  {
    asio::io_context io;
    std::optional<TestBatch> read;
    start(io, subscription.next_batch(16), read);
    ASSERT_FALSE(read);
    core.publish(3);
    ASSERT_TRUE(run_until(io, [&] { return read.has_value(); }));
    EXPECT_EQ(values(*read), std::vector<int>{3});
  }
  core.publish(4);  // wakes nobody; the permit stays with the subscription until it goes
}

}  // namespace
}  // namespace kivo_core::lib
