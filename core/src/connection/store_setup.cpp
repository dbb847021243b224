/*
 * Turns one set of inputs into a callable that can start a session any number of times. A run
 * copies the configuration template, adds the nickname and registration state of the earlier
 * attempt, applies a remembered TLS policy and only then starts the session, because the
 * configuration is moved into it. The profile store is locked twice, once before the start and
 * once after, and not during it.
 */
#include "connection/store_setup.hpp"

#include "ignore/ignore_list.hpp"
#include "servers/store/database.hpp"

#include <chrono>
#include <limits>
#include <utility>
#include <variant>

namespace kivo_core::connection {

namespace {

constexpr std::string_view kProfileUnavailable = "The local profile is unavailable.";

// Milliseconds since the Unix epoch, 0 before it.
std::int64_t epoch_ms(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// PLAIN credentials are duplicated through clone(), the external alternative by plain copy.
// std::get throws if the variant ever holds another alternative, so a new kind of authentication
// needs its own branch here.
std::optional<irc::SaslAuth> copy_of(const std::optional<irc::SaslAuth>& sasl) {
  if (!sasl) return std::nullopt;
  if (const auto* plain = std::get_if<irc::SaslPlainAuth>(&*sasl)) return irc::SaslAuth(irc::SaslPlainAuth{plain->credentials.clone()});
  return irc::SaslAuth(std::get<irc::SaslExternalAuth>(*sasl));
}

}  // namespace

void apply_sts_policy(irc::ConnectionConfig& config, std::uint16_t port) {
  config.tls = true;
  config.strict = true;
  if (!config.websocket_path) config.port = port;
}

Setup store_setup(StoreSetupInputs inputs) {
  // The callable and its copies share one read-only set of inputs; that is why a run clones the
  // secrets instead of moving them out.
  auto shared = std::make_shared<const StoreSetupInputs>(std::move(inputs));
  return [shared](const Earlier& earlier) -> Result<irc::Started, TextError> {
    const StoreSetupInputs& in = *shared;
    irc::ConnectionConfig config = in.config;
    config.previous_nickname = earlier.shown_nickname;
    config.registered_before = earlier.registered;
    {
      // The enclosing block releases this lock before the session starts and before the store is
      // locked again below.
      auto store = in.store->lock();
      if (!store) return TextError::of(std::string(kProfileUnavailable));
      const auto now = in.clock ? (*in.clock)() : std::chrono::system_clock::now();
      auto policy = (*store)->sts_policy(config.host, epoch_ms(now));
      // A failed lookup ends the attempt instead of connecting without knowing whether a policy
      // exists. A lookup that succeeds but finds none leaves the configuration as it is.
      if (!policy) return TextError::of(policy.error().display());
      if (*policy) apply_sts_policy(config, **policy);
    }
    auto started = irc::Session::start_with_auth(in.runtime, std::move(config),
                                                 in.password ? std::optional(in.password->clone()) : std::nullopt,
                                                 copy_of(in.sasl));
    if (!started) return started.error();
    // The ignore list is optional from here on: if the lock or the read fails, the running session
    // is still returned, just without the stored list.
    if (auto store = in.store->lock()) {
      if (auto ignores = (*store)->ignores(in.server_id)) started->first.ignores()->set(std::move(*ignores));
    }
    return started;
  };
}

}  // namespace kivo_core::connection
