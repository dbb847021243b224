/*
 * Treats a server and its networks as one group: the ids gathered from the saved rows are what the
 * check and the removal expect as `networks`.
 */
#include "state/server_connections.hpp"

namespace kivo_desktop {

std::vector<std::int64_t> network_ids_of(std::span<const kivo_core::servers::Server> rows, std::int64_t server_id) {
  std::vector<std::int64_t> ids;
  for (const auto& row : rows)
    if (row.parent_id == server_id) ids.push_back(row.id);
  return ids;
}

bool any_in_use(const SessionMap& sessions, std::int64_t server_id, std::span<const std::int64_t> networks) {
  if (in_use(sessions, server_id)) return true;
  // Each check locks one journal on its own, so the answer is not a picture of one moment.
  for (const std::int64_t id : networks)
    if (in_use(sessions, id)) return true;
  return false;
}

std::vector<SessionEntry> take_connections(SessionMap& sessions, std::int64_t server_id,
                                           std::span<const std::int64_t> networks) {
  std::vector<SessionEntry> taken;
  auto take = [&](std::int64_t id) {
    const auto entry = sessions.find(id);
    if (entry == sessions.end()) return;
    // Moved out first, because the erase destroys the entry; an id given twice is found only once.
    taken.push_back(std::move(entry->second));
    sessions.erase(entry);
  };
  take(server_id);
  for (const std::int64_t id : networks) take(id);
  return taken;
}

}  // namespace kivo_desktop
