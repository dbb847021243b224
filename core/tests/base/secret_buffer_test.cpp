/*
 * Tests that a buffer for secrets zeroes its memory before giving it up. The fixture installs a
 * release hook that copies each released block, through a global pointer, into seen_, and the
 * tests then look for nonzero bytes there. Buffers live in inner scopes so that their destructors
 * have run before seen_ is checked.
 */
#include "base/secret_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo_core {
namespace {

// Records what every released allocation held at the moment of release.
std::vector<std::string>* released = nullptr;

void record_release(const char* data, std::size_t capacity) {
  if (released != nullptr) released->emplace_back(data, capacity);
}

class SecretBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    released = &seen_;
    SecretBuffer::set_release_hook(record_release);
  }
  void TearDown() override {
    SecretBuffer::set_release_hook(nullptr);
    released = nullptr;
  }
  bool all_released_zero() const {
    for (const std::string& block : seen_)
      if (block.find_first_not_of('\0') != std::string::npos) return false;
    return true;
  }
  std::vector<std::string> seen_;
};

TEST_F(SecretBufferTest, ReleaseErasesTheWholeAllocation) {
  {
    SecretBuffer b;
    b.reserve(64);
    b.append("hunter2");
    EXPECT_EQ(b.view(), "hunter2");
  }
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].size(), 64u);
  EXPECT_TRUE(all_released_zero());
}

TEST_F(SecretBufferTest, GrowthErasesTheOldAllocation) {
  {
    SecretBuffer b("abc");
    b.append(std::string(100, 'x'));  // grows
    b.append("tail");
    EXPECT_EQ(b.size(), 107u);
    EXPECT_EQ(b.view().substr(0, 3), "abc");
  }
  // At least two: the block that held abc and the final one. The number of growth steps in between
  // is left open.
  EXPECT_GE(seen_.size(), 2u);
  EXPECT_TRUE(all_released_zero());
}

TEST_F(SecretBufferTest, MovesClearAndTruncateLeaveNothingBehind) {
  {
    SecretBuffer a("secret");
    SecretBuffer b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
    SecretBuffer c("other");
    c = std::move(b);  // "other" released here
    EXPECT_EQ(c.view(), "secret");
    c.truncate(3);
    EXPECT_EQ(c.view(), "sec");
    // The buffer held six bytes, so the three cut off still lie inside the allocation and can be
    // read.
    EXPECT_EQ(std::string(c.data() + 3, 3), std::string(3, '\0'));
    SecretBuffer d = c.clone();
    EXPECT_TRUE(c == d);
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(std::string(c.data(), c.capacity()), std::string(c.capacity(), '\0'));
  }
  // Three blocks: the one with "other", the one that moved from a through b to c, and the clone in
  // d. The emptied a and b release nothing.
  EXPECT_EQ(seen_.size(), 3u);
  EXPECT_TRUE(all_released_zero());
}

}  // namespace
}  // namespace kivo_core
