#pragma once
// The connect phase: open the transport (TCP, then TLS when secure), report what the TLS
// handshake revealed, register under the time limit, follow a strict-transport-security demand
// once, and pass the policy of a verified link to the store's callback.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "irc/protocol/event.hpp"
#include "irc/session/registration.hpp"
#include "irc/session/session_config.hpp"
#include "irc/session/session_error.hpp"
#include "irc/session/session_limits.hpp"
#include "runtime/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace boost::asio {
class thread_pool;
}

namespace kivo_core::runtime {
class WriteHalf;
struct Lookup;
}

namespace kivo_core::irc {

class LineFeed;

// A registered link, handed to the session loop.
struct Registered {
  std::unique_ptr<LineFeed> lines;
  std::unique_ptr<runtime::WriteHalf> writer;
  Identity identity;
  Welcome welcome;
  bool verified = false;  // TLS whose certificate passed without a pinned fingerprint
  std::uint16_t port = 0;
  bool secure = false;
  bool strict = false;

  Registered();
  Registered(Registered&&) noexcept;
  Registered& operator=(Registered&&) noexcept;
  ~Registered();
};

// What the connect phase needs beside the configuration.
struct ConnectInputs {
  const ConnectionConfig& config;
  const SecretBuffer* password = nullptr;       // the server password
  const Sasl* sasl = nullptr;                   // the mechanism and PLAIN credentials
  std::shared_ptr<const tls::ClientIdentity> client_identity;  // presented for EXTERNAL only
  runtime::Sender<Event>& events;
  StsCell& sts_cell;
  boost::asio::thread_pool& blocking;
  const SessionLimits& limits;
  std::shared_ptr<const runtime::Lookup> lookup;  // name lookups; none: the system resolver
};

[[nodiscard]] boost::asio::awaitable<Result<Registered, SessionError>> connect_phase(ConnectInputs inputs);

}  // namespace kivo_core::irc
