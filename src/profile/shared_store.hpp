#pragma once
// The one open profile database, shared by every command, connection and recorder behind its
// mutex. A holder that fails half-way poisons the mutex; later holders are then refused.

#include "base/guarded.hpp"
#include "servers/store/database.hpp"

#include <memory>

namespace kivo_desktop {

using GuardedStore = kivo_core::Guarded<kivo_core::servers::ServerStore>;
using SharedStore = std::shared_ptr<GuardedStore>;

[[nodiscard]] inline SharedStore share_store(kivo_core::servers::ServerStore store) {
  return std::make_shared<GuardedStore>(std::in_place, std::move(store));
}

}  // namespace kivo_desktop
