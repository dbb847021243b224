#pragma once
// The one function that changes a connection state: every published journal event passes through
// `apply`. Names are compared folded with the state's case mapping as it was when the event
// arrived; the state keeps every name as the event carried it.

#include "journal/journal_event.hpp"
#include "journal/state.hpp"

#include <string_view>

namespace kivo_core::journal {

// Applies the session event of `event` to `state`. Never fails: an event about a channel or a
// member the state does not hold changes nothing.
void apply(ConnectionState& state, const JournalEvent& event);
void apply(ConnectionState& state, const irc::Event& event);

// The first channel whose name folds equal to `name`, or nullptr.
[[nodiscard]] ChannelState* channel(ConnectionState& state, std::string_view name);

// Renames the first member folding equal to `old_nickname` in every channel to `new_nickname`,
// exactly as given, and removes the other members of that channel that fold equal to it.
void rename(ConnectionState& state, std::string_view old_nickname, std::string_view new_nickname);

}  // namespace kivo_core::journal
