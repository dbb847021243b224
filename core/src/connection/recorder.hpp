#pragma once
// The recorder: the one writer of a connection's journal. It takes the connection's events in
// queue order, stores the lasting ones in the profile, tells mentions and monitored channels,
// publishes one journal event per session event (and one per history line it derives), and
// closes the journal when the queue ends.
//
// Events already queued are handled as one burst: one task on the blocking pool, one hold of
// the store lock and one transaction, each event keeping its own outcome. While a burst is
// stored, the queue keeps being emptied into the next one, so the connection never waits for
// the disk, and the pool goes on to the next burst without handing back. A burst is published
// once its transaction committed and before the next one is stored, so an event published with
// a stored id is on disk, and a burst whose events read the journal state finds everything
// before it published.

#include "base/guarded.hpp"
#include "general/shared_general.hpp"
#include "irc/protocol/event.hpp"
#include "journal/core.hpp"
#include "runtime/channel.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class thread_pool;
}

namespace kivo_core::servers {
class ServerStore;
}

namespace kivo_core::connection {

// The profile store every connection shares, behind its lock.
using SharedStore = std::shared_ptr<Guarded<servers::ServerStore>>;

// Milliseconds since the Unix epoch.
using MillisecondClock = std::function<std::int64_t()>;
// The system clock: 0 before the epoch, held at the largest value instead of overflowing.
[[nodiscard]] std::int64_t system_now_ms();

// How large one burst may grow: events taken from the queue, journal events it publishes (a
// subscriber queue of 1024 must take a whole burst), and time spent storing. And how a burst
// gathers: fewer than `gathered` events queued within `gather` of the previous burst's start
// wait for more until then, unless that burst already took `gathered` (a line in a paced
// flood is stored and published up to `gather` later; a line after a quiet spell, or in a
// flood at full speed, is not held).
struct BurstLimits {
  std::size_t events = 900;
  std::size_t published = 1000;
  std::chrono::milliseconds duration{20};
  std::chrono::milliseconds gather{10};
  std::size_t gathered = 128;
};

struct RecorderRuntime {
  boost::asio::any_io_executor executor;  // where the recorder task runs
  boost::asio::thread_pool* blocking = nullptr;  // where its store work runs
  MillisecondClock now = system_now_ms;
  BurstLimits limits;
};

// Reads the server's stored case mapping on the calling thread (rfc1459 when the store lock is
// poisoned or the read fails), makes the journal with the initial state for `nickname`, starts
// the recorder task and answers the journal at once. Nobody waits for the task: it ends when
// every sender of `events` is gone and the queue is empty, after closing the journal.
[[nodiscard]] std::shared_ptr<journal::Core> record_events(const RecorderRuntime& runtime, SharedStore store,
                                                           std::int64_t server_id, std::string nickname,
                                                           runtime::Receiver<irc::Event> events,
                                                           SharedGeneral settings);

}  // namespace kivo_core::connection
