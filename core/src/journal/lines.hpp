#pragma once
// The short system lines that conversation history shows for an event: joins, parts, quits,
// kicks, nickname changes, channel mode changes, and the loss or end of the connection.

#include "irc/protocol/event.hpp"
#include "journal/state.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace kivo_core::journal {

struct HistoryLine {
  std::string buffer;  // a channel name, or "*" for the server console
  std::string text;
  friend bool operator==(const HistoryLine&, const HistoryLine&) = default;
};

// The lines for `event`, computed on the state as it was before the event: it still lists a
// quitting member, a member's old nickname and the own old nickname. Most events give none.
[[nodiscard]] std::vector<HistoryLine> lines(const ConnectionState& state, const irc::Event& event);

std::ostream& operator<<(std::ostream& os, const HistoryLine& line);

}  // namespace kivo_core::journal
