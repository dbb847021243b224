#pragma once
// The setup a connect command hands to a connection: each call starts a session on a copy of
// the server's configuration, upgraded to TLS when the profile remembers a
// strict-transport-security policy for the host, and gives the new session the server's
// stored ignore list.

#include "base/guarded.hpp"
#include "connection/connection.hpp"
#include "connection/wake_check.hpp"
#include "credentials/server_password.hpp"
#include "irc/session/session.hpp"
#include "irc/session/session_config.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace kivo_core::servers {
class ServerStore;
}

namespace kivo_core::connection {

struct StoreSetupInputs {
  irc::Session::Runtime runtime;
  irc::ConnectionConfig config;  // the template each call copies
  std::optional<ServerPassword> password;
  std::optional<irc::SaslAuth> sasl;
  std::int64_t server_id = 0;
  std::shared_ptr<Guarded<servers::ServerStore>> store;
  std::shared_ptr<const WallClock> clock;  // none: the system clock
};

[[nodiscard]] Setup store_setup(StoreSetupInputs inputs);

// A remembered policy's port: TLS with full verification, on that port unless the link is a
// WebSocket, whose configured port stays.
void apply_sts_policy(irc::ConnectionConfig& config, std::uint16_t port);

}  // namespace kivo_core::connection
