// The back-off between reconnection attempts: doubling, the cap, saturation and the jitter's
// scale, and the random jitter's range.
#include "connection/reconnect_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <set>

namespace kivo_core::connection {

// The delay depends only on the policy, the attempt and the jitter passed in, so these tests
// compare exact spans without sleeping. The base is doubled for each attempt after the first and
// capped; half of that is kept and the jitter scales the other half. PrintTo makes failed
// comparisons readable, and stands outside the unnamed namespace because GoogleTest finds it by
// argument-dependent lookup.
inline void PrintTo(const Span& s, std::ostream* os) { *os << s.seconds << " s + " << s.nanos << " ns"; }

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max();

Span secs(std::uint64_t s, std::uint32_t ns = 0) { return Span{s, ns}; }

TEST(ReconnectPolicy, DelayTable) {
  const ReconnectPolicy standard{secs(2), secs(300)};
  struct Case {
    const char* name;
    ReconnectPolicy policy;
    std::uint32_t attempt;
    double jitter;
    Span expected;
  };
  // Attempt 8 gives 2 s * 2^7 = 256 s, and jitter 0.5 makes it 128 + 64 = 192 s. Attempt 9 would
  // give 512 s, but the cap comes before the jitter: 150 + 75 = 225 s. In the last row, 7 ns with
  // jitter 0.2 is 3.5 + 0.7 = 4.2 ns, rounded to 4.
  const Case cases[] = {
      {"attempt 0 counts as 1", standard, 0, 0.5, secs(1, 500'000'000)},
      {"attempt 1", standard, 1, 0.5, secs(1, 500'000'000)},
      {"jitter 0 halves", standard, 1, 0.0, secs(1)},
      {"jitter 1 is the whole delay", standard, 1, 1.0, secs(2)},
      {"negative jitter acts as 0", standard, 2, -5.0, secs(2)},
      {"jitter above 1 acts as 1", standard, 2, 7.0, secs(4)},
      {"NaN jitter acts as 0", standard, 2, std::nan(""), secs(2)},
      {"attempt 8 below the cap", standard, 8, 0.5, secs(192)},
      {"attempt 9 capped", standard, 9, 0.5, secs(225)},
      {"attempt 10 capped", standard, 10, 0.5, secs(225)},
      {"attempt 9 capped, jitter 1", standard, 9, 1.0, secs(300)},
      // Attempt 40 multiplies by 2^32 - 1, not 2^32.
      {"attempt 40 factor", {Span{0, 1}, secs(1000)}, 40, 1.0, secs(4, 294'967'295)},
      {"attempt 40, largest attempt", {secs(2), secs(kMaxSeconds)}, 40, 1.0, secs(8'589'934'590)},
      {"largest attempt capped", standard, std::numeric_limits<std::uint32_t>::max(), 0.0, secs(150)},
      {"overflowing product saturates, then is capped", {secs(kMaxSeconds / 2), secs(300)}, 3, 1.0, secs(300)},
      {"overflowing product saturates at the largest span", {secs(kMaxSeconds / 2), secs(kMaxSeconds, 999'999'999)}, 3,
       1.0, secs(kMaxSeconds, 999'999'999)},
      {"zero base", {secs(0), secs(300)}, 5, 1.0, secs(0)},
      {"nanoseconds round to nearest", {Span{0, 7}, secs(1)}, 1, 0.2, Span{0, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.policy.delay(c.attempt, c.jitter), c.expected) << c.name;
}

TEST(ReconnectPolicy, StandardPolicyDoublesUpToTheCap) {
  const ReconnectPolicy standard{secs(2), secs(300)};
  // These are the delays at jitter 0, half of the capped value; from attempt 9 on that is 300 / 2
  // = 150, and jitter 1 gives exactly double.
  const std::uint64_t halves[] = {1, 2, 4, 8, 16, 32, 64, 128, 150, 150, 150};
  for (std::uint32_t attempt = 1; attempt <= 11; ++attempt) {
    EXPECT_EQ(standard.delay(attempt, 0.0), secs(halves[attempt - 1])) << attempt;
    EXPECT_EQ(standard.delay(attempt, 1.0), secs(2 * halves[attempt - 1])) << attempt;
  }
}

TEST(ReconnectPolicy, SpanConversions) {
  EXPECT_EQ(Span::of(1500ms), secs(1, 500'000'000));
  EXPECT_EQ(Span::of(-3s), secs(0));
  EXPECT_EQ(secs(2, 5).to_duration(), 2s + 5ns);
  // The clock's duration cannot hold this many seconds, so the conversion stops at its maximum
  // instead of wrapping round.
  EXPECT_EQ(secs(kMaxSeconds).to_duration(), std::chrono::steady_clock::duration::max());
}

TEST(Jitter, StaysWithinZeroAndOneAndVaries) {
  std::set<double> seen;
  for (int i = 0; i < 1000; ++i) {
    const double j = jitter();
    ASSERT_GE(j, 0.0);
    ASSERT_LE(j, 1.0);
    seen.insert(j);
  }
  // The set keeps distinct values only, so at most nine repeats in 1000 draws are tolerated; a
  // constant jitter would leave one.
  EXPECT_GT(seen.size(), 990u);
}

}  // namespace
}  // namespace kivo_core::connection
