// Kept apart from the connection set-up: the recorder's and the connection's headers each name
// their own wall clock.
#include "connect/journal_recorder.hpp"

#include "connection/recorder.hpp"
#include "state/app.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/thread_pool.hpp>

#include <utility>

namespace kivo_desktop {

std::shared_ptr<kivo_core::journal::Core> start_recorder(App& app, SharedStore store, std::int64_t id,
                                                         std::string nickname,
                                                         kivo_core::runtime::Receiver<kivo_core::irc::Event> events) {
  kivo_core::connection::RecorderRuntime runtime;
  runtime.executor = app.runtime->executor();
  runtime.blocking = &app.runtime->blocking_pool();
  return kivo_core::connection::record_events(runtime, std::move(store), id, std::move(nickname), std::move(events),
                                              app.profile->live_settings());
}

}  // namespace kivo_desktop
