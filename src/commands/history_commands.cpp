#include "commands/history_commands.hpp"

namespace kivo_desktop::commands {

StoreResult<HistorySettings> history_settings(ServerStore& store) { return store.history_settings(); }

StoreResult<void> set_history_enabled(ServerStore& store, bool enabled) { return store.set_history_enabled(enabled); }

StoreResult<std::uint64_t> set_retention(ServerStore& store, std::optional<std::uint32_t> days, bool confirmed) {
  return store.set_retention(days, confirmed);
}

StoreResult<ClearResult> clear_history(ServerStore& store, bool confirmed) { return store.clear_history(confirmed); }

StoreResult<ClearResult> clear_buffer(ServerStore& store, std::int64_t id, std::string_view buffer, bool confirmed) {
  return store.clear_buffer(id, buffer, confirmed);
}

}  // namespace kivo_desktop::commands
