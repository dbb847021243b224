#pragma once
// The two ways a session reaches the profile store, built once per connect and shared by every
// attempt: the chat-history cursor of a target and the writer of strict-transport-security
// policies. Neither ever fails towards the session: a poisoned store lock or a store error gives
// no cursor, or stores nothing.

#include "irc/session/history_from.hpp"
#include "irc/session/session_config.hpp"
#include "profile/shared_store.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kivo_desktop {

// Where history replay of a target resumes for the saved server `id` (a bouncer network's own id).
[[nodiscard]] std::shared_ptr<const kivo_core::irc::HistoryCallback> history_callback(SharedStore store,
                                                                                      std::int64_t id);

// Records a policy announced by `host` (the connection server's host), timed by the system clock.
[[nodiscard]] std::shared_ptr<const kivo_core::irc::StsCallback> sts_callback(SharedStore store, std::string host);

// Milliseconds since the Unix epoch: 0 before 1970, held at the largest value instead of
// overflowing.
[[nodiscard]] std::int64_t epoch_milliseconds(std::chrono::system_clock::time_point now);

}  // namespace kivo_desktop
