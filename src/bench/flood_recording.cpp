/*
 * Hands the flood's events to the recorder, on the runtime's executor and blocking pool, and
 * returns the journal for the caller's session entry.
 */
#include "flood_recording.hpp"

#include "connection/recorder.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/thread_pool.hpp>

namespace kivo_desktop {

std::shared_ptr<kivo_core::journal::Core> record_flood(Runtime& runtime, SharedStore store, std::int64_t id,
                                                       kivo_core::runtime::Receiver<kivo_core::irc::Event> events,
                                                       kivo_core::SharedGeneral settings) {
  // The blocking pool goes in as a pointer, so the runtime must outlive the recording.
  return kivo_core::connection::record_events({runtime.executor(), &runtime.blocking_pool()}, std::move(store), id,
                                              "kivo", std::move(events), std::move(settings));
}

}  // namespace kivo_desktop
