#pragma once
// Bouncer network entries: the texts a bouncer reports, made fit to store, and the connect plan
// of a saved entry.

#include "base/result.hpp"
#include "servers/store/errors.hpp"
#include "servers/records/server.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo_core::irc {
struct BouncerNetwork;
}  // namespace kivo_core::irc

namespace kivo_core::servers {

class Connection;

// At most this many live entries under one bouncer; further networks are not stored.
inline constexpr std::int64_t max_networks = 1000;
// Limits of `plain_text`, in characters.
inline constexpr std::size_t max_network_name = 200;
inline constexpr std::size_t max_network_host = 255;

// What to connect to for one saved entry, and what to do once registered. It refers to records
// of the list it was made from, which must outlive it.
struct ConnectPlan {
  const Server* server = nullptr;          // the bouncer for a network entry, else the entry
  std::span<const std::string> autojoin;   // the entry's own channels
  std::span<const std::string> on_connect; // the entry's own commands
  std::int64_t target_id = 0;              // server->id
  std::optional<std::string_view> netid;   // the entry's network id; none for a top-level server
  bool direct = true;                      // false for a network entry
};

// The plan for `id` among `servers`, or "Server not found." or "This network's bouncer no longer
// exists.".
[[nodiscard]] Result<ConnectPlan, TextError> connect_plan(std::span<const Server> servers, std::int64_t id);

// The text without control characters and the invisible format characters that can disguise
// it, cut to at most `limit` characters (counted after dropping). Broken UTF-8 becomes U+FFFD.
[[nodiscard]] std::string plain_text(std::string_view text, std::size_t limit);

// The display name of a network: its cleaned and trimmed name, or its cleaned network id when
// the name is absent or nothing is left of it.
[[nodiscard]] std::string network_name(std::string_view netid, std::optional<std::string_view> name);

// Whether `id` names a live top-level server (one that can be a bouncer).
[[nodiscard]] StoreResult<bool> is_bouncer(Connection& db, std::int64_t id);

// Adds the network as a new entry under the bouncer, or renames its live entry. Runs inside the
// caller's transaction.
[[nodiscard]] StoreResult<void> upsert_network(Connection& db, std::int64_t bouncer_id,
                                               const irc::BouncerNetwork& network);

}  // namespace kivo_core::servers
