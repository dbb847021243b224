#pragma once
// The commands on the profile's history as a whole: the history switch, the retention period,
// and clearing all history or one conversation's. Each makes one call of the open store; the
// caller holds the store's lock around it. Every confirmation and range rule is the store's.

#include "servers/clearing.hpp"
#include "servers/database.hpp"
#include "servers/history.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo_desktop::commands {

using kivo_core::servers::ClearResult;
using kivo_core::servers::HistorySettings;
using kivo_core::servers::ServerStore;
using kivo_core::servers::StoreResult;

[[nodiscard]] StoreResult<HistorySettings> history_settings(ServerStore& store);

[[nodiscard]] StoreResult<void> set_history_enabled(ServerStore& store, bool enabled);

// Stores the period (none: keep forever), marks it confirmed and deletes what it no longer
// keeps; answers how many messages went.
[[nodiscard]] StoreResult<std::uint64_t> set_retention(ServerStore& store, std::optional<std::uint32_t> days,
                                                       bool confirmed);

[[nodiscard]] StoreResult<ClearResult> clear_history(ServerStore& store, bool confirmed);

[[nodiscard]] StoreResult<ClearResult> clear_buffer(ServerStore& store, std::int64_t id, std::string_view buffer,
                                                    bool confirmed);

}  // namespace kivo_desktop::commands
