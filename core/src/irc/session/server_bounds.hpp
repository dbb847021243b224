#pragma once
// How much a server can make a session hold. A hostile or broken server could otherwise grow
// these tables without end; beyond each bound the session drops what comes (or, where a comment
// says so, stops remembering it while still handling the line).

#include <cstddef>

namespace kivo_core::irc {

// The longest name, mask or mode argument kept from a server: each travels in a line of at most
// 510 bytes beside at least its command, so a longer one comes from no valid server. It also
// keeps every "WHO <channel>" and "MODE <channel>" the session writes within that line limit.
// Entries holding a longer text are dropped.
inline constexpr std::size_t max_name_bytes = 500;

// Settings (class B, C and D modes and modes of no known class) kept per channel: servers
// define a few dozen mode letters, so a table beyond this is a server inventing letters, and each
// "channelModes" event it would send stays small.
inline constexpr std::size_t max_channel_settings = 64;

// Channels whose names reply is arriving at the same time; a server answers them one after the
// other, and a member event visits each open list.
inline constexpr std::size_t max_pending_name_lists = 1000;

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
