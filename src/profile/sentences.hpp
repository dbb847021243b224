#pragma once
// The sentences of the shell's own locks and of the profile's state.

#include <string_view>

namespace kivo_desktop {

// The profile slot, the store or another profile lock is poisoned.
inline constexpr std::string_view profile_unavailable = "The local profile is unavailable.";
// No store is open: the database waits for its schema upgrade.
inline constexpr std::string_view profile_needs_upgrade_text = "The local profile needs an upgrade.";
// `Sessions` or `Views` is poisoned.
inline constexpr std::string_view connections_unavailable = "Connections are unavailable.";
inline constexpr std::string_view server_not_found = "Server not found.";
// Any failure of the schema upgrade; the store's own error is not shown.
inline constexpr std::string_view upgrade_failed =
    "The profile could not be upgraded. Check access and available disk space. kivo will not retry automatically.";

}  // namespace kivo_desktop
