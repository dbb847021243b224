/*
 * Lists the servers under the store lock and searches the list after releasing it, so the answer
 * describes the moment of the listing only.
 */
#include "profile/is_active.hpp"

#include <algorithm>

namespace kivo_desktop {

bool is_active(GuardedStore& store, std::int64_t id) {
  auto servers = [&]() -> kivo_core::servers::StoreResult<std::vector<kivo_core::servers::Server>> {
    auto guard = store.lock();
    if (!guard) return kivo_core::servers::StoreError{};
    return (*guard)->list();
  }();
  if (!servers) return false;
  return std::any_of(servers->begin(), servers->end(), [id](const auto& server) { return server.id == id; });
}

}  // namespace kivo_desktop
