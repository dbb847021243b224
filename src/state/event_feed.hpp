#pragma once
// The page's long-poll feed over the connections' journals. A view is one page-side follower of
// one server's journal, kept in `Views`; a server has at most one live view, a newer one
// replaces it. The page subscribes for a snapshot and a view id, then asks for the next events
// again and again until the view answers resync (subscribe again) or closed (it has ended).
//
// Locks: `Sessions`, then `Views`, then a journal core or a subscriber queue. Reading events
// holds no lock while it waits and no thread either: any number of reads may wait at once.

#include "base/result.hpp"
#include "journal/core.hpp"
#include "lib/awaitable_fwd.hpp"
#include "state/sessions.hpp"
#include "state/views.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kivo_desktop {

// Events a view may hold before it is told to resync.
inline constexpr std::size_t view_queue_capacity = 1024;
// Events in one answer at most; a longer backlog is answered by the next read at once.
inline constexpr std::size_t view_batch_size = 256;

// A new view and the state its events continue from.
struct FeedSubscription {
  std::uint64_t view_id = 0;
  kivo_core::journal::Snapshot snapshot;
};

// A new view of server `id`, replacing (and closing) the server's older views. None when the
// server has no entry in `Sessions`; an entry whose journal has closed is taken out of
// `Sessions` and still answered, with its final snapshot and a view that is already closed.
// "Connections are unavailable." when either map is poisoned.
[[nodiscard]] kivo_core::Result<std::optional<FeedSubscription>, kivo_core::TextError> subscribe_server(
    std::int64_t id, Sessions& sessions, Views& views);

// Waits for the view's next report: up to `view_batch_size` events, resync or closed. After
// resync or closed the view is gone; an id `Views` does not hold answers closed.
// "Connections are unavailable." when `Views` is poisoned.
[[nodiscard]] kivo_core::lib::Awaitable<kivo_core::Result<kivo_core::journal::Batch, kivo_core::TextError>>
next_events(std::uint64_t view_id, Views& views);

// Ends the view; a read waiting on it answers closed. Unknown ids and a poisoned `Views` are
// ignored.
void unsubscribe(std::uint64_t view_id, Views& views);

// {"subscription":...,"snapshot":{"revision":...,"state":{...}}}
void append_json(const FeedSubscription& subscribed, std::string& out);
// {"type":"events","events":[...]}, {"type":"resync"} or {"type":"closed"}
void append_view_batch_json(const kivo_core::journal::Batch& batch, std::string& out);

}  // namespace kivo_desktop
