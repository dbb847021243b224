// The two callbacks a connect hands its sessions: the history cursor per target and the writer
// of secure-transport policies, over a real profile, and the clock reading they share.

#include "connect/store_callbacks.hpp"

#include "servers/store/database.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace kivo_desktop {
namespace {

using std::chrono::system_clock;

TEST(StoreCallbacks, TheClockReadsMillisecondsWithinRange) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    system_clock::time_point now;
    std::int64_t expected;
  };
  const Case cases[] = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{} - std::chrono::seconds(5), 0},
      {system_clock::time_point{} + std::chrono::nanoseconds(1'767'225'600'123'456'789), 1'767'225'600'123},
      {system_clock::time_point::max(), max / 1'000'000},  // nanosecond ticks: the largest time still fits
  };
  for (const Case& c : cases) EXPECT_EQ(epoch_milliseconds(c.now), c.expected);
}

TEST(StoreCallbacks, ReadAndWriteTheStoreAndFailQuietly) {
  kivo_testing::TempDir dir;
  auto opened = kivo_core::servers::ServerStore::open(dir.path() / "profile.db");
  ASSERT_TRUE(opened);
  auto store = share_store(std::move(*opened));
  {
    auto locked = store->lock();
    auto id = (*locked)->add({"net", "irc.example.net", 6697, "me", true, false});
    ASSERT_TRUE(id);
    ASSERT_TRUE((*locked)->append_message(*id, "#chan", "me", "hi"));
  }
  const auto history = history_callback(store, 1);
  const auto sts = sts_callback(store, "IRC.example.net");
  EXPECT_TRUE((*history)("#chan").has_value());
  (*sts)(6697, 3600);
  {
    auto locked = store->lock();
    auto port = (*locked)->sts_policy("irc.example.net", epoch_milliseconds(system_clock::now()));
    ASSERT_TRUE(port);
    EXPECT_EQ(*port, std::optional<std::uint16_t>(6697));
  }
  store->poison_for_test();
  EXPECT_FALSE((*history)("#chan").has_value());
  (*sts)(6697, 0);  // nothing happens, nothing fails
}

}  // namespace
}  // namespace kivo_desktop
