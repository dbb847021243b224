#pragma once
// The two settings documents about conversations, and what makes a draft a command.
//
// "buffer_names": {"<server id>": {"<buffer key>": "<display name>", ...}, ...}
// "closed_buffers": {"<server id>": ["<buffer key>", ...], ...}
// Written compactly: servers in ascending id, keys and elements in byte order.

#include "servers/store/errors.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace kivo_core::servers {

class Connection;

// Server id -> buffer key -> display name.
using BufferNames = std::map<std::int64_t, std::map<std::string, std::string>>;
// Server id -> closed buffer keys.
using ClosedBuffers = std::map<std::int64_t, std::set<std::string>>;

// The documents as stored; an absent or unreadable one reads as empty.
[[nodiscard]] StoreResult<BufferNames> read_names(Connection& db);
[[nodiscard]] StoreResult<void> write_names(Connection& db, const BufferNames& names);
[[nodiscard]] StoreResult<ClosedBuffers> read_closed(Connection& db);
[[nodiscard]] StoreResult<void> write_closed(Connection& db, const ClosedBuffers& closed);

// True when the text, after leading white space and byte-order marks, starts with "/".
[[nodiscard]] bool is_command_draft(std::string_view text);

}  // namespace kivo_core::servers
