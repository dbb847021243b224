#pragma once
// Starts the recorder of a new connection on the program's runtime: the one writer of the
// connection's journal, storing its lasting events in the profile.

#include "irc/protocol/event.hpp"
#include "journal/core.hpp"
#include "profile/shared_store.hpp"
#include "runtime/channel.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace kivo_desktop {

struct App;

// The journal the recorder writes, made with the initial state for `nickname`.
[[nodiscard]] std::shared_ptr<kivo_core::journal::Core> start_recorder(App& app, SharedStore store, std::int64_t id,
                                                                       std::string nickname,
                                                                       kivo_core::runtime::Receiver<kivo_core::irc::Event> events);

}  // namespace kivo_desktop
