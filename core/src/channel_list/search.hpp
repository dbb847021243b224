#pragma once
// Searching a server's channel list: a substring filter for short queries, a ranked
// subsequence match for longer ones.

#include "channel_list/channel_entry.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::channel_list {

// The entries that match `query`, best first, at most `limit` of them. The query is trimmed of
// Unicode white space and lower-cased; names and topics are compared lower-cased, topics
// without formatting. Up to two characters: a substring filter ordered by users, then name.
// Three or more: a ranked match (exact bare name, name prefix, substring, earliest subsequence
// position, users, name), where the bare name drops leading channel-type characters unless the
// query itself starts with one.
[[nodiscard]] std::vector<ChannelEntry> search(std::vector<ChannelEntry> entries, std::string_view query,
                                               std::string_view chantypes, std::size_t limit);

// The same ranking over entries held elsewhere: the indices of the best entries, best first.
[[nodiscard]] std::vector<std::size_t> rank(std::span<const ChannelEntry* const> entries, std::string_view query,
                                            std::string_view chantypes, std::size_t limit);

// Whether `query`'s characters occur in `text` in order (exact characters, no folding), and
// if so the byte offset in `text` of the character that matched the last one under earliest
// matching. An empty query gives 0.
[[nodiscard]] std::optional<std::size_t> fuzzy(std::string_view text, std::string_view query);

// `text` without IRC formatting: bold, reset, monospace, reverse, italic, strikethrough and
// underline codes, and colour codes with their digits. Everything else stays.
[[nodiscard]] std::string plain(std::string_view text);

// The Unicode lower-case mapping of `text` (invalid UTF-8 becomes U+FFFD first).
[[nodiscard]] std::string lower(std::string_view text);

}  // namespace kivo_core::channel_list
