#pragma once
// Deleting server rows with everything stored for them. A server with a long history is deleted
// in steps: its removal only hides it and queues it ("deleting_servers", a JSON array of ids in
// the `settings` table, written in the removal's transaction), and the steps delete its
// messages a bounded number at a time, each a statement of its own, before one last transaction
// deletes the rest and takes it off the queue. A queued server and its network entries are in
// no list; after a crash the queue is still there and the steps resume.
//
// The functions below run inside the caller's transaction and open none of their own.

#include "servers/store/errors.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kivo_core::servers {

class Connection;

inline constexpr std::string_view deleting_document = "deleting_servers";

// Deletes every child row of `id` (live or archived network entries), then `id` itself.
[[nodiscard]] StoreResult<void> delete_with_networks(Connection& db, std::int64_t id);

// Deletes one row's messages, drafts and ignores, its closed marks and display names, then the
// row.
[[nodiscard]] StoreResult<void> delete_server_rows(Connection& db, std::int64_t id);

// The queued ids, oldest first. A document that does not read queues nothing.
[[nodiscard]] StoreResult<std::vector<std::int64_t>> queued_deletions(Connection& db);

// Archives `id` with its network entries and queues it: from the commit on, it is in no list.
[[nodiscard]] StoreResult<void> queue_deletion(Connection& db, std::int64_t id);

}  // namespace kivo_core::servers
