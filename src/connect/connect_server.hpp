#pragma once
// Turning a saved server or bouncer network into a running connection: the argument rules,
// the credentials typed for this connection or saved for the server, the connection's set-up
// and its recorder, and the entry in `Sessions`. On success the entry is there as soon as the
// connection has started; whether the server accepts the registration shows only in the journal.

#include "base/result.hpp"
#include "dispatch/secret_inputs.hpp"
#include "lib/awaitable_fwd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kivo_desktop {

struct App;

// The arguments of "connect_server". The typed secrets are erased when the request is released.
struct ConnectRequest {
  std::int64_t id = 0;
  std::optional<SaslInput> auth;
  bool use_saved = false;
  std::optional<PasswordInput> server_password;
  bool use_saved_server_password = false;
  bool use_client_certificate = false;
};

using ConnectResult = kivo_core::Result<void, kivo_core::TextError>;

[[nodiscard]] kivo_core::lib::Awaitable<ConnectResult> connect_server(App& app, ConnectRequest request);

// Connects with whatever sign-in details are saved for the row `id`.
[[nodiscard]] kivo_core::lib::Awaitable<ConnectResult> connect_saved(App& app, std::int64_t id);

// Whether SASL PLAIN credentials and a server password are saved under `credential_id`, without
// handing either out: (sasl, server password).
[[nodiscard]] kivo_core::lib::Awaitable<kivo_core::Result<std::pair<bool, bool>, kivo_core::TextError>> saved_secrets(
    App& app, std::int64_t credential_id);

}  // namespace kivo_desktop
