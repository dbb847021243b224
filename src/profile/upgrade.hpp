#pragma once
// Bringing a profile that waits for its schema upgrade up to date without a restart.

#include "base/result.hpp"

namespace kivo_desktop {

class Profile;

// Holds the slot lock throughout. Does nothing when a store is already open. Otherwise upgrades
// the database (a verified backup copy first), opens it, loads its general settings into the
// live settings (the defaults when they cannot be read) and fills the slot. Any failure of the
// upgrade itself answers one fixed sentence; a failure to open afterwards answers the store's
// text and leaves the slot empty.
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> upgrade_profile(Profile& profile);

// True exactly while the slot is empty; "The local profile is unavailable." when its lock is
// poisoned.
[[nodiscard]] kivo_core::Result<bool, kivo_core::TextError> profile_needs_upgrade(Profile& profile);

}  // namespace kivo_desktop
