/*
 * Takes a profile from an empty store slot to an open store, and tells whether that step is still
 * due. Both functions look at the slot under its lock, so neither sees a half-finished upgrade.
 */
#include "profile/upgrade.hpp"

#include "general/general_settings.hpp"
#include "profile/profile.hpp"
#include "profile/sentences.hpp"
#include "servers/store/database.hpp"

#include <string>

namespace kivo_desktop {

using kivo_core::TextError;
using kivo_core::servers::ServerStore;

kivo_core::Result<void, TextError> upgrade_profile(Profile& profile) {
  auto slot = profile.store_slot().lock();
  if (!slot) return TextError::of(std::string(profile_unavailable));
  // A caller that waited for another's upgrade finds the slot filled and succeeds here.
  if (**slot) return {};

  if (!ServerStore::upgrade(profile.database_path())) return TextError::of(std::string(upgrade_failed));
  auto store = ServerStore::open(profile.database_path());
  if (!store) return TextError::of(store.error().display());

  auto settings = store->general_settings();
  // Set before the slot is filled, so whoever obtains the store from it finds these settings
  // already live.
  profile.live_settings().set(settings ? *settings : kivo_core::GeneralSettings{});
  **slot = share_store(std::move(*store));
  return {};
}

kivo_core::Result<bool, TextError> profile_needs_upgrade(Profile& profile) {
  auto slot = profile.store_slot().lock();
  if (!slot) return TextError::of(std::string(profile_unavailable));
  return !**slot;
}

}  // namespace kivo_desktop
