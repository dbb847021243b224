#pragma once
// What goes into a session and travels to its task: the connection configuration, the SASL
// choice beside it, the history cursor, one outbound request with its answer, and the cell that
// carries a strict-transport-security policy out of a finished session.

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "credentials/sasl_plain.hpp"
#include "general/shared_general.hpp"
#include "irc/session/history_from.hpp"
#include "irc/protocol/records.hpp"
#include "runtime/oneshot.hpp"
#include "tls/client_identity.hpp"
#include "tls/extra_roots.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kivo_core::proxy {
class Proxy;  // the ready proxy of one connection, defined with the proxy transport
}

namespace kivo_core::irc {

// Stores a strict-transport-security policy (port, duration in seconds). Called on the
// blocking-work pool, so it must be thread-safe.
using StsCallback = std::function<void(std::uint16_t port, std::uint64_t duration)>;

struct ConnectionConfig {
  std::string host;
  std::uint16_t port = 0;
  bool tls = false;
  bool strict = false;
  std::string nickname;
  // The own nickname the caller shows for this connection from an earlier session, when it has
  // one: the welcome is compared with it rather than with `nickname`, so that a session that is
  // welcomed under another name than the one shown announces it.
  std::optional<std::string> previous_nickname;
  // A session of this connection has registered before this one (a reconnection): a nickname
  // refused only because it is in use, every backup tried, then ends this session as a loss
  // rather than for good, since the server may still hold the link that was lost.
  bool registered_before = false;
  std::vector<std::string> backup_nicknames;
  std::string username;
  std::string realname;
  tls::ExtraRoots extra_roots;
  std::vector<std::string> pinned;
  std::shared_ptr<const proxy::Proxy> proxy;
  std::optional<std::string> websocket_path;
  std::optional<std::string> bouncer_netid;
  SharedGeneral settings;
  std::shared_ptr<const StsCallback> sts_callback;
  std::shared_ptr<const HistoryCallback> history_callback;
};

// SASL choice: PLAIN with its credentials, or EXTERNAL with the client identity the TLS
// handshake presents.
struct SaslPlainAuth {
  SaslPlain credentials;
};
struct SaslExternalAuth {
  std::shared_ptr<const tls::ClientIdentity> identity;
};
using SaslAuth = std::variant<SaslPlainAuth, SaslExternalAuth>;

// The success answer of one request.
struct Sent {
  std::string nickname;  // the own nickname at the time of the write
  bool echoed = false;   // the server will echo the line back
  friend bool operator==(const Sent&, const Sent&) = default;
};

using Ack = Result<Sent, TextError>;

struct LocalLine {
  std::string target;
  std::string text;
};

struct MultilineSize {
  std::size_t bytes = 0;  // the text lines joined by one line feed
  std::size_t lines = 0;
};

struct Prelude {
  std::string nickname;  // the prelude is skipped when the own nickname folds equal to this
  SecretBuffer line;
};

struct TypingNotice {
  std::string target;
  Typing state = Typing::active;
};

struct Requirement {
  std::string_view capability;  // fixed texts
  std::string_view refusal;
};

// One request on a session's outbound queue.
struct Outbound {
  std::optional<MultilineSize> multiline;
  SecretBuffer line;  // without the final CR LF; several lines are joined by CR LF
  std::optional<std::string> requires_channel;
  std::optional<LocalLine> local;
  std::optional<Prelude> prelude;
  std::optional<TypingNotice> typing;
  std::optional<Requirement> requires_capability;
  std::optional<runtime::OneshotSender<Ack>> ack;
  // The longest line of the request that the server hands on to others with the sender's
  // address in front (":nick!user@host "), in bytes; 0 when it hands on none.
  std::size_t relayed = 0;
  bool echoable = false;
  bool own_mode = false;
};

// The strict-transport-security policy to renew once the session has ended: (port, duration).
struct StsPolicy {
  std::uint16_t port = 0;
  std::uint64_t duration = 0;
  friend bool operator==(const StsPolicy&, const StsPolicy&) = default;
};

class StsCell {
 public:
  // Stores the policy; a poisoned lock skips the store.
  void store(StsPolicy policy);
  // Takes the content out, leaving the cell empty; a poisoned lock counts as empty.
  [[nodiscard]] std::optional<StsPolicy> take();

 private:
  Guarded<std::optional<StsPolicy>> cell_;
};

}  // namespace kivo_core::irc
