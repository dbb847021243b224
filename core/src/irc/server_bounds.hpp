#pragma once
// How much a server can make a session hold. A hostile or broken server could otherwise grow
// these tables without end; beyond each bound the session drops what comes (or, where a comment
// says so, stops remembering it while still handling the line).

#include <cstddef>

namespace kivo_core::irc {

// Joined channels and queued paced requests: a server that echoes more own JOINs than that is
// not followed. An entry of a channel's member index stops growing at max_member_index_entries.
inline constexpr std::size_t max_joined_channels = 100000;
inline constexpr std::size_t max_paced_requests = 2 * max_joined_channels;
inline constexpr std::size_t max_member_index_entries = 100000;

// Channel members from NAMES replies, WHO updates held, entries of one ban-like list.
inline constexpr std::size_t max_names = 100000;
inline constexpr std::size_t max_who_updates = 100000;
inline constexpr std::size_t max_list_entries = 10000;
// Away states remembered for nicknames.
inline constexpr std::size_t max_away_cache = 100000;
// Beyond this many nicknames a bot is still reported, but no longer remembered.
inline constexpr std::size_t max_bot_nicks = 100000;
// Nicknames that refused typing notifications.
inline constexpr std::size_t max_typing_refused = 100000;
// Received typing states kept before an insertion prunes them.
inline constexpr std::size_t max_typing_received = 1000;

// Open batches: multiline messages (and their bytes), nested batches, bouncer playback, and the
// entries of one TARGETS answer.
inline constexpr std::size_t max_multiline_batches = 8;
inline constexpr std::size_t max_multiline_bytes = 65536;
inline constexpr std::size_t max_nested_batches = 100;
inline constexpr std::size_t max_playback_batches = 100;
inline constexpr std::size_t max_targets = 1000;

// Chat history: a server may open pages it never closes, or answer TARGETS queries it was never
// sent: beyond these the pages are not tracked and the queue takes no more conversations.
inline constexpr std::size_t max_history_pages = 100;
inline constexpr std::size_t max_history_queue = 1000;
// Channels asked for as they are joined are remembered until their last page; a server that has
// the user join channel after channel and never answers stops being asked beyond this.
inline constexpr std::size_t max_requested_conversations = 100000;

// A bouncer's network listing holds this many networks at most; one more marks it as cut.
inline constexpr std::size_t max_listed_networks = 1000;

}  // namespace kivo_core::irc
