#pragma once
// Starts the recorder of a test connection the way the connect command does. Apart from the
// connection's header, which names another clock of the same name.

#include "general/shared_general.hpp"
#include "irc/protocol/event.hpp"
#include "journal/core.hpp"
#include "profile/shared_store.hpp"
#include "runtime/channel.hpp"

#include <cstdint>
#include <memory>

namespace kivo_desktop {
class Runtime;
}

namespace kivo_desktop::testing {

// The journal the recorder of `events` writes, storing into `store` under server `id`.
[[nodiscard]] std::shared_ptr<kivo_core::journal::Core> record(Runtime& runtime, SharedStore store, std::int64_t id,
                                                               kivo_core::runtime::Receiver<kivo_core::irc::Event> events,
                                                               kivo_core::SharedGeneral settings);

}  // namespace kivo_desktop::testing
