#pragma once
// The commands on one server's conversations: which ones the sidebar lists, closing and reopening
// them, their stored history and their unsent drafts. Each makes one call of the open store; the
// caller holds the store's lock around it.

#include "servers/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_desktop::commands {

using kivo_core::servers::ServerStore;
using kivo_core::servers::StoredMessage;
using kivo_core::servers::StoreResult;

// The most messages one history page holds.
inline constexpr std::uint32_t history_page = 1000;

// The server's open conversations, in their display form, ordered by folded name.
[[nodiscard]] StoreResult<std::vector<std::string>> list_buffers(ServerStore& store, std::int64_t id);

// Closes (true) or reopens (false) a conversation.
[[nodiscard]] StoreResult<void> set_buffer_closed(ServerStore& store, std::int64_t id, std::string_view buffer,
                                                  bool closed);

// The newest page of a conversation's stored messages, oldest first.
[[nodiscard]] StoreResult<std::vector<StoredMessage>> load_history(ServerStore& store, std::int64_t id,
                                                                   std::string_view buffer);

// The conversation's draft, none when it has none.
[[nodiscard]] StoreResult<std::optional<std::string>> load_draft(ServerStore& store, std::int64_t id,
                                                                 std::string_view buffer);

// Replaces the draft; an empty text or a slash command deletes it.
[[nodiscard]] StoreResult<void> save_draft(ServerStore& store, std::int64_t id, std::string_view buffer,
                                           std::string_view text);

}  // namespace kivo_desktop::commands
