#pragma once
// What every fuzz target that drives a session checks after each line: the running charges
// match the tables they count, stay within the budget, and the by-nickname index holds exactly
// the member index's entries.

#include "irc/session/session_state.hpp"

#include <cstddef>
#include <cstdlib>

namespace fuzz_checks {

inline void check_held(const kivo_core::irc::SessionState& s) {
  const auto again = kivo_core::irc::recount_held(s);
  if (again.members != s.held.members || again.settings != s.held.settings || again.lists != s.held.lists ||
      again.who != s.held.who || again.joined != s.held.joined || again.away != s.held.away || again.bots != s.held.bots)
    std::abort();
  if (s.server_bytes() > s.limits.server_bytes) std::abort();
  std::size_t indexed = 0;
  for (const auto& [channel, members] : s.member_index) {
    indexed += members.size();
    for (const auto& member : members)
      if (!s.member_channels.contains(member.first, members)) std::abort();
  }
  if (indexed != s.member_channels.size() || s.member_channels.recount() != s.member_channels.bytes()) std::abort();
}

}  // namespace fuzz_checks
