// Resume detection: the stamps' rule at its edges, the tick schedule that skips missed ticks,
// and the detector running on injected clocks.
#include "connection/wake_check.hpp"

#include "testing/async_test.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace kivo_core::connection {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using std::chrono::system_clock;

const system_clock::time_point kWall0 = system_clock::time_point(std::chrono::hours(24 * 365 * 50));
const steady_clock::time_point kMono0 = steady_clock::time_point(std::chrono::hours(10));

TEST(WakeStamps, OneTickTable) {
  struct Case {
    const char* name;
    system_clock::duration wall_step;
    steady_clock::duration mono_step;
    bool woke;
  };
  const Case cases[] = {
      {"both clocks move together", 5s, 5s, false},
      {"wall ahead by exactly the tolerance", 35s, 5s, false},
      {"wall ahead by the tolerance and 1 ns", 35s + 1ns, 5s, true},
      {"a long suspension", 3h, 5s, true},
      {"wall set forward without a suspension", 40s, 5s, true},
      {"wall went back", -1h, 5s, false},
      {"monotonic clock went back counts as no time", 31s, -2s, true},
  };
  for (const auto& c : cases) {
    WakeStamps stamps(kWall0, kMono0);
    EXPECT_EQ(stamps.observe(kWall0 + c.wall_step, kMono0 + c.mono_step), c.woke) << c.name;
  }
}

TEST(WakeStamps, BackwardsStepOnlyMovesTheStamps) {
  WakeStamps stamps(kWall0, kMono0);
  EXPECT_FALSE(stamps.observe(kWall0 - 1h, kMono0 + 5s));
  // Measured from the new stamps the next tick is ordinary, though it is ahead of the first.
  EXPECT_FALSE(stamps.observe(kWall0 - 1h + 5s, kMono0 + 10s));
  EXPECT_TRUE(stamps.observe(kWall0 - 1h + 5s + 36s, kMono0 + 15s));
}

TEST(NextTick, SkipsMissedTicks) {
  const steady_clock::time_point due = kMono0;
  struct Case {
    const char* name;
    steady_clock::duration late;
    steady_clock::duration next;  // from `due`
  };
  const Case cases[] = {
      {"on time", 0s, 5s},
      {"a little late", 2s, 5s},
      {"exactly one period late", 5s, 10s},
      {"three and a half periods late", 17500ms, 20s},
  };
  for (const auto& c : cases) EXPECT_EQ(next_tick(due, due + c.late, 5s), due + c.next) << c.name;
}

// Clocks the test moves: each wall reading can be shifted, the monotonic clock stands still.
struct FakeClocks {
  std::atomic<int> wall_reads{0};
  std::function<system_clock::time_point(int read)> wall_at;

  WakeCheck::Clocks clocks() {
    WakeCheck::Clocks c;
    c.wall = std::make_shared<const WallClock>([this] { return wall_at(wall_reads++); });
    c.monotonic = [] { return kMono0; };
    c.interval = 1ms;
    return c;
  }
};

TEST(WakeCheck, BackwardsClockNeverWakesAForwardJumpDoes) {
  // Read 0 makes the first stamps; reads 1 to 20 step back 1 s each; read 21 jumps 31 s ahead.
  FakeClocks fake;
  fake.wall_at = [](int read) {
    if (read <= 20) return kWall0 - std::chrono::seconds(read);
    return kWall0 - 20s + 31s;
  };
  boost::asio::io_context context;
  WakeCheck check(context.get_executor(), fake.clocks());
  kivo_testing::run_async(context, [&](auto) -> boost::asio::awaitable<void> { co_await check.woke(); });
  EXPECT_EQ(fake.wall_reads.load(), 22);
}

TEST(WakeCheck, ATickIsSeenByOneCallOnly) {
  // Read 1 jumps ahead: the first call completes there; the next call needs a jump of its own.
  FakeClocks fake;
  fake.wall_at = [](int read) {
    if (read == 0) return kWall0;
    if (read < 5) return kWall0 + 31s;
    return kWall0 + 62s;
  };
  boost::asio::io_context context;
  WakeCheck check(context.get_executor(), fake.clocks());
  kivo_testing::run_async(context, [&](auto) -> boost::asio::awaitable<void> { co_await check.woke(); });
  EXPECT_EQ(fake.wall_reads.load(), 2);
  EXPECT_FALSE(check.take());
  kivo_testing::run_async(context, [&](auto) -> boost::asio::awaitable<void> { co_await check.woke(); });
  EXPECT_EQ(fake.wall_reads.load(), 6);
}

}  // namespace
}  // namespace kivo_core::connection
