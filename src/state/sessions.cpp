/*
 * Locks the connection map for its callers and judges use by the journal's status, not by the
 * connection object.
 */
#include "state/sessions.hpp"

#include "profile/sentences.hpp"

#include <string>

namespace kivo_desktop {

kivo_core::Result<Sessions::Guard, kivo_core::TextError> lock_sessions(Sessions& sessions) {
  auto guard = sessions.lock();
  if (!guard) return kivo_core::TextError::of(std::string(connections_unavailable));
  return std::move(*guard);
}

bool in_use(const SessionMap& sessions, std::int64_t id) {
  const auto entry = sessions.find(id);
  // An entry without a journal counts as not in use, even if it still holds a connection.
  if (entry == sessions.end() || !entry->second.journal) return false;
  return entry->second.journal->read([](const kivo_core::journal::ConnectionState& state) {
    return state.status != kivo_core::journal::ConnectionStatus::disconnected;
  });
}

}  // namespace kivo_desktop
