/*
 * Copies a server's current session out of the map, so that the caller works with its own copy and
 * no lock.
 */
#include "state/live_session.hpp"

#include "connection/connection.hpp"

#include <string>

namespace kivo_desktop {

kivo_core::Result<kivo_core::irc::Session, kivo_core::TextError> live_session(Sessions& sessions, std::int64_t id) {
  std::optional<kivo_core::irc::Session> session;
  {
    auto map = lock_sessions(sessions);
    if (!map) return map.error();
    const auto entry = (*map)->find(id);
    // Copied before `map` leaves this block and unlocks; an entry with no connection counts as not
    // connected.
    if (entry != (*map)->end() && entry->second.connection) session = entry->second.connection->session();
  }
  if (!session) return kivo_core::TextError::of(std::string(server_not_connected));
  return std::move(*session);
}

}  // namespace kivo_desktop
