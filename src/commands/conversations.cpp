/*
 * Forwards each conversation command to the open store and returns the store's result, value or
 * error, unchanged. The one thing added here is the page limit on a history load.
 */
#include "commands/conversations.hpp"

namespace kivo_desktop::commands {

StoreResult<std::vector<std::string>> list_buffers(ServerStore& store, std::int64_t id) { return store.buffers(id); }

StoreResult<void> set_buffer_closed(ServerStore& store, std::int64_t id, std::string_view buffer, bool closed) {
  return store.set_buffer_closed(id, buffer, closed);
}

StoreResult<std::vector<StoredMessage>> load_history(ServerStore& store, std::int64_t id, std::string_view buffer) {
  // The limit is fixed and no offset is passed, so messages older than the newest 1000 cannot be
  // reached through this function.
  return store.history(id, buffer, history_page);
}

StoreResult<std::optional<std::string>> load_draft(ServerStore& store, std::int64_t id, std::string_view buffer) {
  return store.load_draft(id, buffer);
}

StoreResult<void> save_draft(ServerStore& store, std::int64_t id, std::string_view buffer, std::string_view text) {
  return store.save_draft(id, buffer, text);
}

}  // namespace kivo_desktop::commands
