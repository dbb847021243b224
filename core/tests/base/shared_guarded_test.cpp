/*
 * Checks that a reader-writer lock is poisoned by an exception under a write guard but not under a
 * read guard, and that poisoning then shuts out readers and writers alike.
 */
#include "base/shared_guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kivo_core {
namespace {

TEST(SharedGuarded, OnlyAFailingWriterPoisons) {
  SharedGuarded<int> g;
  { **g.write() = 5; }
  try {
    auto reader = *g.read();
    throw std::runtime_error("reader fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.poisoned());
  EXPECT_EQ(**g.read(), 5);
  try {
    auto writer = *g.write();
    *writer = 6;
    throw std::runtime_error("writer fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.poisoned());
  EXPECT_FALSE(g.read());
  EXPECT_FALSE(g.write());
}

TEST(SharedGuarded, ReadersShareTheLock) {
  SharedGuarded<int> g(std::in_place, 7);
  auto a = *g.read();
  auto b = *g.read();  // would deadlock on an exclusive lock
  EXPECT_EQ(*a + *b, 14);
}

TEST(SharedGuardedDeathTest, PoisonedLockIsFatalForReadersAndWriters) {
  SharedGuarded<int> g;
  g.poison_for_test();
  // EXPECT_DEATH runs its statement in a child process, so the test itself carries on to the next
  // check.
  EXPECT_DEATH((void)g.read_or_fatal("settings lock poisoned"), "settings lock poisoned");
  EXPECT_DEATH((void)g.write_or_fatal("settings lock poisoned"), "settings lock poisoned");
}

}  // namespace
}  // namespace kivo_core
