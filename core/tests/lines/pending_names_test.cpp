// The names lists still arriving hold what they are charged.
#include "irc/session/pending_names.hpp"
#include "testing/sanitizer_heap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace irc = kivo_core::irc;
using kivo_core::Casemapping;

// A names list still arriving holds what it is charged: each open list from its first member on
// (its record and its index's smallest table), and a list that grew long within twice its charge
// (its members lie in one array, which grows by doubling), also once most of its members left
// (they are taken out of the array and the index in bulk, which then give back their room).
TEST(PendingNames, HoldWhatTheyAreCharged) {
  const Casemapping cm;
  const auto nick = [](int i) { return "Member" + std::to_string(i); };
  std::vector<std::string> channels;
  for (int c = 0; c < 200; ++c) channels.push_back("#c" + std::to_string(c));
  {
    const std::size_t heap_before = kivo_testing::heap_in_use();
    irc::PendingNames pending;
    for (const auto& channel : channels) {
      ASSERT_TRUE(pending.open(channel));
      ASSERT_TRUE(pending.add(channel, irc::Member{nick(0)}, cm));
    }
    EXPECT_LE(kivo_testing::heap_in_use() - heap_before, pending.bytes()) << "lists of one member";
  }
  const std::size_t heap_before = kivo_testing::heap_in_use();
  irc::PendingNames pending;
  const auto& channel = channels.front();
  ASSERT_TRUE(pending.open(channel));
  const auto expect_within = [&](const std::string& when) {
    const std::size_t held = kivo_testing::heap_in_use() - heap_before;
    EXPECT_LE(held, 2 * pending.bytes()) << when << ": " << held << " bytes held";
  };
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(pending.add(channel, irc::Member{nick(i)}, cm));
    if (i % 997 == 0) expect_within(std::to_string(i + 1) + " members");
  }
  for (int i = 0; i < 19900; ++i) pending.remove(channel, cm.fold(nick(i)));
  EXPECT_EQ(pending.count(channel), 100u);
  expect_within("100 members left");
}
