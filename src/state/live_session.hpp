#pragma once
// How command code finds the IRC session of a connected server: its entry in `Sessions`, then
// the connection's current session. A session that is still registering is answered too; it
// refuses lines until it has registered.

#include "base/result.hpp"
#include "irc/session/session.hpp"
#include "state/sessions.hpp"

#include <cstdint>

namespace kivo_desktop {

inline constexpr std::string_view server_not_connected = "Server is not connected.";

// A copy of the live session of server `id`: "Server is not connected." without an entry or
// without a current session (between attempts, after the end), "Connections are unavailable."
// when `Sessions` is poisoned. `Sessions` is held only for the look-up and the copy.
[[nodiscard]] kivo_core::Result<kivo_core::irc::Session, kivo_core::TextError> live_session(Sessions& sessions,
                                                                                            std::int64_t id);

}  // namespace kivo_desktop
