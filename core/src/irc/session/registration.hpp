#pragma once
// Registration on a freshly opened link: the opening lines, capability negotiation, SASL PLAIN
// or EXTERNAL, nickname fallback, bouncer binding and the strict-transport-security demand.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "credentials/sasl_plain.hpp"
#include "irc/session/session_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo_core::runtime {
class WriteHalf;
}

namespace kivo_core::irc {

class LineFeed;
class Message;

// The bouncer networks extension's capability and its notify companion.
inline constexpr std::string_view bouncer_networks_cap = "soju.im/bouncer-networks";
inline constexpr std::string_view bouncer_networks_notify_cap = "soju.im/bouncer-networks-notify";

// The capabilities a session asks for, in this order of storage.
[[nodiscard]] const std::vector<std::string_view>& wanted_capabilities();

// The registration record of one connection attempt.
struct Identity {
  std::string nickname;
  std::string username;
  std::string realname;
  std::deque<std::string> backup_nicknames;
  std::vector<std::string> acknowledged;  // the capabilities the server acknowledged
  std::optional<std::string> sts;         // the listed "sts" value
  std::optional<std::string> multiline;   // the listed "draft/multiline" value
  std::optional<std::string> bouncer_netid;
  bool sts_applies = false;  // a plain link: only then can "sts" demand an upgrade
  bool registered_before = false;  // a reconnection: a nickname in use is not final
};

// The SASL choice as registration sees it: PLAIN with its credentials, or EXTERNAL.
struct Sasl {
  std::optional<SaslPlain> plain;  // absent: EXTERNAL
  [[nodiscard]] std::string_view mechanism() const { return plain ? "PLAIN" : "EXTERNAL"; }
};

// Success: nothing when negotiation completed, or the parameters of a welcome reply that came
// before any capability listing.
using Welcome = std::optional<std::vector<std::string>>;

// Runs registration on the link. Writes go to `writer`; lines come from `lines`.
[[nodiscard]] boost::asio::awaitable<Result<Welcome, SessionError>> negotiate_as(LineFeed& lines,
                                                                                 runtime::WriteHalf& writer,
                                                                                 Identity& identity,
                                                                                 const Sasl* sasl,
                                                                                 const SecretBuffer* password);

// negotiate_as under a time limit; expiry fails with the runtime's "deadline has elapsed".
[[nodiscard]] boost::asio::awaitable<Result<Welcome, SessionError>> negotiate_within(
    std::chrono::steady_clock::duration limit, LineFeed& lines, runtime::WriteHalf& writer, Identity& identity,
    const Sasl* sasl, const SecretBuffer* password);

// The next line registration has to look at: PINGs are answered and nickname collisions
// handled on the way, taking the identity's backup nicknames off the front; a server's ERROR
// ends registration with the server's reason.
[[nodiscard]] boost::asio::awaitable<Result<Message, SessionError>> next(LineFeed& lines, runtime::WriteHalf& writer,
                                                                        Identity& identity);

// (continuation, capability list) of a CAP reply from its second and third parameters.
[[nodiscard]] std::pair<bool, std::string_view> cap_parts(std::optional<std::string_view> second,
                                                          std::optional<std::string_view> third);

struct StsValue {
  std::optional<std::uint16_t> port;  // never 0
  std::optional<std::uint64_t> duration;
  friend bool operator==(const StsValue&, const StsValue&) = default;
};
[[nodiscard]] StsValue parse_sts(std::string_view value);

}  // namespace kivo_core::irc
