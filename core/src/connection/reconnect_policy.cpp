#include "connection/reconnect_policy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace kivo_core::connection {

namespace {

using Wide = unsigned __int128;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

Wide total_nanos(const Span& s) { return Wide(s.seconds) * kNanosPerSecond + s.nanos; }

Span from_total(Wide nanos) {
  return Span{static_cast<std::uint64_t>(nanos / kNanosPerSecond), static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
}

// The largest span: every second a 64-bit count can hold, and the nanoseconds just below the next.
const Wide kLargest = total_nanos(Span{std::numeric_limits<std::uint64_t>::max(), kNanosPerSecond - 1});

// Seconds as a double back to a span, rounded to the nearest nanosecond; tiny values give zero.
Span from_seconds(double seconds) {
  if (!(seconds >= std::ldexp(1.0, -31))) return {};
  const double whole = std::floor(seconds);
  if (whole >= std::ldexp(1.0, 64)) return from_total(kLargest);
  auto secs = static_cast<std::uint64_t>(whole);
  auto nanos = static_cast<std::uint64_t>(std::llround((seconds - whole) * 1e9));
  if (nanos >= kNanosPerSecond) {
    if (secs == std::numeric_limits<std::uint64_t>::max()) return from_total(kLargest);
    ++secs;
    nanos -= kNanosPerSecond;
  }
  return Span{secs, static_cast<std::uint32_t>(nanos)};
}

}  // namespace

Span Span::of(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return {};
  return from_total(Wide(static_cast<std::uint64_t>(d.count())));
}

std::chrono::steady_clock::duration Span::to_duration() const {
  using Out = std::chrono::steady_clock::duration;
  const Wide limit = Wide(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Out::max()).count()));
  const Wide total = std::min(total_nanos(*this), limit);
  return std::chrono::duration_cast<Out>(std::chrono::nanoseconds(static_cast<std::int64_t>(total)));
}

Span ReconnectPolicy::delay(std::uint32_t attempt, double jitter) const {
  const std::uint32_t exponent = attempt == 0 ? 0 : attempt - 1;
  const Wide factor = exponent < 32 ? (Wide(1) << exponent) : Wide(4'294'967'295u);
  // base is at most kLargest (< 2^95) and the factor below 2^32, so the product fits.
  const Wide raw = std::min(total_nanos(base) * factor, kLargest);
  const Span capped = from_total(std::min(raw, total_nanos(maximum)));
  const double j = jitter >= 1.0 ? 1.0 : (jitter > 0.0 ? jitter : 0.0);  // NaN counts as 0
  const double scale = 0.5 + 0.5 * j;
  const double seconds = static_cast<double>(capped.seconds) + static_cast<double>(capped.nanos) / 1e9;
  return from_seconds(seconds * scale);
}

double jitter() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return static_cast<double>(generator()) * 5.421010862427522e-20;
}

}  // namespace kivo_core::connection
