/*
 * Hands out the open store and looks up single servers in it. `server` goes through `store()`,
 * which has dropped the slot lock by the time it returns, and then holds the store lock just long
 * enough to list the servers.
 */
#include "profile/profile.hpp"

#include "profile/sentences.hpp"

#include <utility>

namespace kivo_desktop {

using kivo_core::TextError;

Profile::Profile(std::filesystem::path database_path, std::string service_name,
                 kivo_core::SharedGeneral live_settings, std::optional<SharedStore> store)
    : database_path_(std::move(database_path)),
      service_name_(std::move(service_name)),
      secrets_lock_(std::make_shared<kivo_core::Guarded<std::monostate>>()),
      live_settings_(std::move(live_settings)),
      store_slot_(std::in_place, std::move(store)) {}

kivo_core::Result<SharedStore, TextError> Profile::store() {
  auto slot = store_slot_.lock();
  if (!slot) return TextError::of(std::string(profile_unavailable));
  if (!**slot) return TextError::of(std::string(profile_needs_upgrade_text));
  // The stars pass the lock result, the guard and the optional in turn. What is returned is a copy
  // of the shared pointer, so it outlives the slot lock.
  return ***slot;
}

kivo_core::Result<kivo_core::servers::Server, TextError> Profile::server(std::int64_t id) {
  auto handle = store();
  if (!handle) return handle.error();
  // The lambda's end releases the store lock, so the search below runs without it.
  auto servers = [&]() -> kivo_core::Result<std::vector<kivo_core::servers::Server>, TextError> {
    auto store = (*handle)->lock();
    if (!store) return TextError::of(std::string(profile_unavailable));
    auto list = (*store)->list();
    if (!list) return TextError::of(list.error().display());
    return std::move(*list);
  }();
  if (!servers) return servers.error();
  for (auto& server : *servers) {
    if (server.id == id) return std::move(server);
  }
  return TextError::of(std::string(server_not_found));
}

}  // namespace kivo_desktop
