#pragma once
// Whether a server id is still among the current servers and bouncer networks.

#include "profile/shared_store.hpp"

#include <cstdint>

namespace kivo_desktop {

// Takes and releases the store lock itself. A poisoned lock or a store error gives false (the
// caller then reports "Server not found.").
[[nodiscard]] bool is_active(GuardedStore& store, std::int64_t id);

}  // namespace kivo_desktop
