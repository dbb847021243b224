/*
 * Shows that an exception leaving the scope of a held guard poisons the lock, so later lock()
 * calls fail, while a guard taken during unwinding does not.
 */
#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kivo_core {
namespace {

TEST(Guarded, AFailureWhileHeldPoisonsTheLock) {
  Guarded<int> g;
  { **g.lock() = 5; }
  EXPECT_EQ(**g.lock(), 5);
  try {
    // Named, so the guard is still held when the throw unwinds the block.
    auto guard = *g.lock();
    *guard = 6;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.poisoned());
  EXPECT_FALSE(g.lock());
}

TEST(Guarded, AGuardTakenDuringUnwindingDoesNotPoison) {
  Guarded<int> g;
  struct Cleanup {
    Guarded<int>& g;
    ~Cleanup() { **g.lock() += 1; }  // runs while an exception is in flight
  };
  try {
    // The 1 expected below shows that this destructor ran and got the lock.
    Cleanup c{g};
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.poisoned());
  EXPECT_EQ(**g.lock(), 1);
}

TEST(GuardedDeathTest, PoisonedCoreLockIsFatal) {
  Guarded<int> g;
  g.poison_for_test();
  EXPECT_DEATH((void)g.lock_or_fatal("core lock poisoned"), "core lock poisoned");
}

}  // namespace
}  // namespace kivo_core
