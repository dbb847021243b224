#pragma once
// One caller request taken off the outbound queue: typing rules, checks, composition, the
// write, the answer and the local line.

#include "base/result.hpp"
#include "irc/session/session_config.hpp"
#include "irc/session/session_error.hpp"
#include "irc/session/session_state.hpp"

#include <boost/asio/awaitable.hpp>

namespace kivo_core::irc {

// Continues (success) or ends the session with a write or event-send failure.
[[nodiscard]] boost::asio::awaitable<Result<void, SessionError>> handle_outbound(SessionState& state, Outbound request,
                                                                                 Clock::time_point now);

// Writes one complete line with its CR LF (the writes of the loop's own handlers).
[[nodiscard]] boost::asio::awaitable<Result<void, SessionError>> write_line(SessionState& state, std::string_view line);

// Sends an event, waiting for room.
[[nodiscard]] boost::asio::awaitable<Result<void, SessionError>> emit(SessionState& state, Event event);

}  // namespace kivo_core::irc
