#pragma once
// How long a connection waits before its next attempt: doubling from a base delay up to a
// maximum, then scaled by a random factor between one half and one.

#include <chrono>
#include <compare>
#include <cstdint>

namespace kivo_core::connection {

// A span of time as whole seconds and the nanoseconds beyond them, wide enough that a long
// back-off saturates instead of wrapping.
struct Span {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1 000 000 000

  [[nodiscard]] static Span of(std::chrono::nanoseconds d);
  // The span as a steady-clock duration, saturating at the largest one.
  [[nodiscard]] std::chrono::steady_clock::duration to_duration() const;
  friend auto operator<=>(const Span&, const Span&) = default;
};

struct ReconnectPolicy {
  Span base;
  Span maximum;

  // The delay before attempt `attempt` (0 counts as 1) with `jitter` in [0, 1] (clamped).
  [[nodiscard]] Span delay(std::uint32_t attempt, double jitter) const;
};

// A uniformly distributed random value in [0, 1].
[[nodiscard]] double jitter();

}  // namespace kivo_core::connection
