#pragma once
// Which channels whose names reply is still arriving list a nickname: the session puts the
// answer on "memberQuit" and "memberRenamed" events, for the journal's history lines.

#include "casemapping.hpp"
#include "irc/session/pending_names.hpp"
#include "irc/protocol/records.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::irc {

// The channel names one "memberQuit" or "memberRenamed" event carries for the journal: a real
// event lists the channel or two whose names reply is arriving, while a server holding a thousand
// replies open (max_pending_name_lists) would otherwise make every queued event carry up to half
// a megabyte.
inline constexpr std::size_t max_listed_channel_bytes = 16384;

namespace detail {
// Sorts the names and keeps the first of them that fit max_listed_channel_bytes together.
inline void sort_and_bound(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  std::size_t bytes = 0, kept = 0;
  while (kept < names.size() && bytes + names[kept].size() <= max_listed_channel_bytes) bytes += names[kept++].size();
  if (kept == names.size()) return;
  names.erase(names.begin() + static_cast<std::ptrdiff_t>(kept), names.end());
  names.shrink_to_fit();  // the event keeps the vector for as long as it is queued
}
}  // namespace detail

// `pending_names` maps a folded channel name to the members received so far; `joined_channels`
// maps a folded channel name to the name as the server echoed the own JOIN. Answers the joined
// names of the channels whose pending list holds a member folding equal to `nickname`, in
// ascending byte order. A pending list of a channel that is not joined gives nothing, since it
// has no name to show. The names kept are the first in that order whose bytes together stay
// within max_listed_channel_bytes.
template <class PendingNames, class JoinedChannels>
[[nodiscard]] std::vector<std::string> listing(const PendingNames& pending_names,
                                               const JoinedChannels& joined_channels,
                                               Casemapping casemapping, std::string_view nickname) {
  std::vector<std::string> names;
  if (pending_names.empty()) return names;
  for (const auto& [folded_channel, members] : pending_names) {
    const bool lists = std::any_of(members.begin(), members.end(), [&](const Member& m) {
      return casemapping.equal(m.nickname, nickname);
    });
    if (!lists) continue;
    const auto joined = joined_channels.find(folded_channel);
    if (joined != joined_channels.end()) names.push_back(joined->second);
  }
  detail::sort_and_bound(names);
  return names;
}

// The same over the lists of the session, each asked through its index.
template <class JoinedChannels>
[[nodiscard]] std::vector<std::string> listing(const PendingNames& pending_names,
                                               const JoinedChannels& joined_channels,
                                               Casemapping casemapping, std::string_view nickname) {
  std::vector<std::string> names;
  if (pending_names.empty()) return names;
  const auto key = casemapping.fold(nickname);
  pending_names.for_each_channel([&](const std::string& folded_channel) {
    if (!pending_names.holds(folded_channel, key)) return;
    const auto joined = joined_channels.find(folded_channel);
    if (joined != joined_channels.end()) names.push_back(joined->second);
  });
  detail::sort_and_bound(names);
  return names;
}

}  // namespace kivo_core::irc
