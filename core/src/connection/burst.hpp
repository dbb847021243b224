#pragma once
// One burst of the recorder: the first event and whatever else is queued, turned into journal
// events under one hold of the store lock and one transaction. Runs on the blocking pool.

#include "casemapping.hpp"
#include "connection/recorder.hpp"
#include "servers/recording.hpp"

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

// Handles `first`, then takes further events from `events` while they are already queued and
// the limits allow. Answers the journal events to publish, in order; their stored rows are
// committed by then. Reads `journal` (never writes it) when an event's history lines need the
// state before it.
[[nodiscard]] std::vector<journal::JournalEvent> run_burst(RecorderMemory& memory, const SharedStore& store,
                                                           journal::Core& journal, irc::Event first,
                                                           runtime::Receiver<irc::Event>& events,
                                                           const SharedGeneral& settings, const WallClock& now,
                                                           const BurstLimits& limits);

}  // namespace kivo_core::connection
