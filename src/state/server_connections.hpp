#pragma once
// The connections that belong to one saved server: its own and those of its bouncer networks.
// Editing a server looks at all of them; removing it takes all of them out of `Sessions`.

#include "servers/records/server.hpp"
#include "state/sessions.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kivo_desktop {

// The ids of the rows whose parent is `server_id`, in list order.
[[nodiscard]] std::vector<std::int64_t> network_ids_of(std::span<const kivo_core::servers::Server> rows,
                                                       std::int64_t server_id);

// True when the server or any of the given networks has a connection that is not disconnected.
// The caller holds the `Sessions` lock.
[[nodiscard]] bool any_in_use(const SessionMap& sessions, std::int64_t server_id, std::span<const std::int64_t> networks);

// Removes the entries of the server and then of each network, in that order, and answers them
// in that order; ids without an entry are skipped. The caller holds the `Sessions` lock.
[[nodiscard]] std::vector<SessionEntry> take_connections(SessionMap& sessions, std::int64_t server_id,
                                                         std::span<const std::int64_t> networks);

}  // namespace kivo_desktop
