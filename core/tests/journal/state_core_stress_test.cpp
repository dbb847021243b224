// Many threads on one core: one writer, readers of every speed, blocking and asynchronous, and
// subscribers that come and go. Every reader checks that it sees each revision after its snapshot
// exactly once and in order, and every reader must end: a lost wake-up hangs a reader, and the
// watchdog then stops the test.

#include "lib/core.hpp"
#include "lib/next_batch.hpp"
#include "watchdog.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo_core::lib {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::uint64_t events = 100000;

// Event n carries the value n, so the state tells which events it holds.
struct Sum {
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};
struct Add {
  void operator()(Sum& sum, std::uint64_t event) const {
    sum.last = event;
    sum.total += event;
  }
};
using SumCore = Core<Sum, std::uint64_t, Add>;

// What one reader saw; checked on the test thread.
struct Seen {
  std::uint64_t resyncs = 0;
  std::uint64_t received = 0;
  std::uint64_t last = 0;
  std::vector<std::string> faults;

  void snapshot(const Snapshot<Sum>& s) {
    if (s.state.last != s.revision || s.state.total != s.revision * (s.revision + 1) / 2) {
      faults.push_back("snapshot " + std::to_string(s.revision) + " does not match its state");
    }
    last = s.revision;
  }
  void batch(const Batch<std::uint64_t>& b) {
    if (b.events.empty()) faults.push_back("empty batch");
    for (const auto& e : b.events) {
      if (e.revision != last + 1 || e.event != e.revision) {
        faults.push_back("after " + std::to_string(last) + " came " + std::to_string(e.revision));
      }
      last = e.revision;
      ++received;
    }
  }
};

// Reads until the core closes, subscribing again after each resync.
void blocking_reader(SumCore& core, std::size_t capacity, std::chrono::microseconds pause, Seen& seen) {
  auto s = core.subscribe(capacity);
  seen.snapshot(s.snapshot);
  for (;;) {
    auto batch = s.subscription.wait_batch(256);
    if (batch.is_closed()) return;
    if (batch.is_resync()) {
      ++seen.resyncs;
      s = core.subscribe(capacity);
      seen.snapshot(s.snapshot);
      continue;
    }
    seen.batch(batch);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
}

asio::awaitable<void> async_reader(SumCore& core, std::size_t capacity, Seen& seen) {
  auto s = core.subscribe(capacity);
  seen.snapshot(s.snapshot);
  for (;;) {
    auto batch = co_await s.subscription.next_batch(256);
    if (batch.is_closed()) co_return;
    if (batch.is_resync()) {
      ++seen.resyncs;
      s = core.subscribe(capacity);
      seen.snapshot(s.snapshot);
      continue;
    }
    seen.batch(batch);
  }
}

TEST(StateCoreStress, EveryReaderSeesGapFreeRevisionsAndEveryReaderEnds) {
  Watchdog watchdog(60s);
  SumCore core(Sum{});

  constexpr int fast_readers = 3;
  constexpr int slow_readers = 2;
  constexpr int async_readers = 3;
  std::vector<Seen> fast(fast_readers), slow(slow_readers), async(async_readers);
  std::vector<std::thread> threads;
  for (auto& seen : fast) {
    threads.emplace_back([&core, &seen] { blocking_reader(core, 1024, 0us, seen); });
  }
  for (auto& seen : slow) {
    threads.emplace_back([&core, &seen] { blocking_reader(core, 8, 2ms, seen); });
  }
  asio::thread_pool pool(2);
  for (auto& seen : async) {
    asio::co_spawn(pool, async_reader(core, 1024, seen), [](std::exception_ptr e) { EXPECT_FALSE(e); });
  }

  // Subscribers that come and go: read a little, then cancel or simply drop the handle.
  std::atomic<bool> writing = true;
  std::vector<std::string> churn_faults;
  std::uint64_t churned = 0;
  std::thread churn([&] {
    for (int round = 0; writing.load(); ++round) {
      auto s = core.subscribe(64);
      Seen seen;
      seen.snapshot(s.snapshot);
      for (int reads = 0; reads < 3; ++reads) {
        auto batch = s.subscription.wait_batch(16);
        if (!batch.is_events()) break;
        seen.batch(batch);
      }
      if (round % 2 == 0) s.subscription.cancel();
      churn_faults.insert(churn_faults.end(), seen.faults.begin(), seen.faults.end());
      ++churned;
    }
  });

  // Publishing starts once every reader and the churn holds a subscription; on a fast machine
  // the events could otherwise all be out before a slow reader subscribed, and it would never
  // fall behind.
  while (core.registered() < static_cast<std::size_t>(fast_readers + slow_readers + async_readers + 1))
    std::this_thread::yield();
  for (std::uint64_t n = 1; n <= events; ++n) core.publish(n);
  writing = false;
  core.close();

  for (auto& t : threads) t.join();
  churn.join();
  pool.join();

  for (const auto* group : {&fast, &slow, &async}) {
    for (const auto& seen : *group) {
      EXPECT_TRUE(seen.faults.empty()) << seen.faults.front();
      EXPECT_EQ(seen.last, events) << "a closed queue is drained to the last event";
    }
  }
  EXPECT_TRUE(churn_faults.empty()) << churn_faults.front();
  std::uint64_t slow_resyncs = 0;
  for (const auto& seen : slow) slow_resyncs += seen.resyncs;
  EXPECT_GT(slow_resyncs, 0u) << "slow readers fall behind";
  EXPECT_GT(churned, 0u);
  EXPECT_EQ(core.registered(), 0u);
}

// The writer waits for each event to be read before it publishes the next, so every delivery
// finds the reader on its way into a wait, or waiting: the window where a wake-up gets lost.
TEST(StateCoreStress, NoWakeUpIsLostWhenTheReaderKeepsWaiting) {
  Watchdog watchdog(60s);
  constexpr std::uint64_t rounds = 5000;
  SumCore core(Sum{});
  auto blocking = core.subscribe(4);
  auto coroutine = core.subscribe(4);
  std::atomic<std::uint64_t> blocking_seen = 0;
  std::atomic<std::uint64_t> coroutine_seen = 0;

  std::thread reader([&] {
    for (;;) {
      auto batch = blocking.subscription.wait_batch(256);
      if (!batch.is_events()) return;
      blocking_seen.store(batch.events.back().revision);
    }
  });
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto batch = co_await coroutine.subscription.next_batch(256);
          if (!batch.is_events()) co_return;
          coroutine_seen.store(batch.events.back().revision);
        }
      },
      [](std::exception_ptr e) { EXPECT_FALSE(e); });
  std::thread runner([&] { io.run(); });

  for (std::uint64_t n = 1; n <= rounds; ++n) {
    core.publish(n);
    while (blocking_seen.load() != n || coroutine_seen.load() != n) std::this_thread::yield();
  }
  core.close();
  reader.join();
  runner.join();
  EXPECT_EQ(blocking_seen.load(), rounds);
  EXPECT_EQ(coroutine_seen.load(), rounds);
}

}  // namespace
}  // namespace kivo_core::lib
