/*
 * Builds the closures through which a session reads and writes the profile store, and the clock
 * conversion that stamps the writes. Each closure owns a share of the store and takes its lock
 * anew in every call, so nothing stays locked between calls.
 */
#include "connect/store_callbacks.hpp"

#include "servers/store/database.hpp"

#include <limits>
#include <utility>

namespace kivo_desktop {

std::shared_ptr<const kivo_core::irc::HistoryCallback> history_callback(SharedStore store, std::int64_t id) {
  return std::make_shared<const kivo_core::irc::HistoryCallback>(
      [store = std::move(store), id](std::string_view target) -> std::optional<kivo_core::irc::HistoryFrom> {
        auto locked = store->lock();
        if (!locked) return std::nullopt;
        auto from = (*locked)->history_from(id, target);
        // Two layers: the outer test catches a failed query, the inner one a query that found no
        // cursor.
        if (!from || !*from) return std::nullopt;
        return kivo_core::irc::HistoryFrom{**from};
      });
}

std::shared_ptr<const kivo_core::irc::StsCallback> sts_callback(SharedStore store, std::string host) {
  return std::make_shared<const kivo_core::irc::StsCallback>(
      [store = std::move(store), host = std::move(host)](std::uint16_t port, std::uint64_t duration) {
        auto locked = store->lock();
        if (!locked) return;
        (void)(*locked)->set_sts_policy(host, port, duration, epoch_milliseconds(std::chrono::system_clock::now()));
      });
}

std::int64_t epoch_milliseconds(std::chrono::system_clock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto whole = duration_cast<seconds>(since);
  // Whole seconds are split off first: 1.234567 s gives 1 and 234, joined below as 1234.
  const std::int64_t sub_ms = duration_cast<nanoseconds>(since - whole).count() / 1'000'000;
  const std::int64_t secs = whole.count();
  // Tested before multiplying, since signed overflow is undefined. With `sub_ms` 807 the largest
  // `secs` that fits is 9223372036854775; with 808 it is one less.
  if (secs > (max - sub_ms) / 1000) return max;
  return secs * 1000 + sub_ms;
}

}  // namespace kivo_desktop
