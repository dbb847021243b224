#pragma once
// Deleting server rows with everything stored for them. Both run inside the caller's
// transaction and open none of their own.

#include "servers/errors.hpp"

#include <cstdint>

namespace kivo_core::servers {

class Connection;

// Deletes every child row of `id` (live or archived network entries), then `id` itself.
[[nodiscard]] StoreResult<void> delete_with_networks(Connection& db, std::int64_t id);

// Deletes one row's messages, drafts and ignores, its closed marks and display names, then the
// row.
[[nodiscard]] StoreResult<void> delete_server_rows(Connection& db, std::int64_t id);

}  // namespace kivo_core::servers
