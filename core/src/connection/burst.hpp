#pragma once
// One burst of the recorder: the events taken from the queue, turned into journal events under
// one hold of the store lock and one transaction. Runs on the blocking pool.

#include "casemapping.hpp"
#include "connection/recorder.hpp"
#include "servers/history/recording.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kivo_core::connection {

// What the recorder carries from one burst to the next.
struct RecorderMemory {
  std::int64_t server_id = 0;
  std::string nickname;  // the own nickname, as the last "nicknameChanged" gave it
  Casemapping casemapping;  // as the last "casemapping" gave it
  servers::Recording recording;
};

struct BurstResult {
  std::vector<journal::JournalEvent> published;  // in order, their stored rows committed
  std::size_t handled = 0;  // events taken from the front of the burst; the rest wait for the next
};

// Whether the event can have history lines, whose text depends on the journal state before it.
// Only a burst holding such an event reads the journal.
[[nodiscard]] bool reads_journal_state(const irc::Event& event);

// Handles the events in order, at least one, while the published count and the time stay
// within the limits. Reads `journal` (never writes it) when an event's history lines need the
// state before it.
[[nodiscard]] BurstResult run_burst(RecorderMemory& memory, const SharedStore& store, journal::Core& journal,
                                    std::vector<irc::Event>& events, const SharedGeneral& settings,
                                    const MillisecondClock& now, const BurstLimits& limits);

}  // namespace kivo_core::connection
