#pragma once
// `Sessions`: the live connections by server id, each with the journal core its recorder writes.
// An entry outlives the end of its connection (its status is then "disconnected") until a
// disconnect, a removal or a subscribe that finds the journal closed takes it out.
//
// Lock order, outermost first: `Sessions`, `Views`, a journal core, a subscriber queue.
// `Sessions` is taken before the store lock and before a connection's session slot; no code
// takes `Views` and then `Sessions`.

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "journal/core.hpp"

#include <cstdint>
#include <map>
#include <memory>

namespace kivo_core::connection {
class Connection;
}  // namespace kivo_core::connection

namespace kivo_desktop {

struct SessionEntry {
  std::shared_ptr<kivo_core::connection::Connection> connection;
  std::shared_ptr<kivo_core::journal::Core> journal;
};

using SessionMap = std::map<std::int64_t, SessionEntry>;
using Sessions = kivo_core::Guarded<SessionMap>;

// The map under its lock, or "Connections are unavailable." when the lock is poisoned.
[[nodiscard]] kivo_core::Result<Sessions::Guard, kivo_core::TextError> lock_sessions(Sessions& sessions);

// True when the id has an entry whose journal status is not "disconnected". The caller holds
// the `Sessions` lock; the journal core's lock is taken here.
[[nodiscard]] bool in_use(const SessionMap& sessions, std::int64_t id);

}  // namespace kivo_desktop
