#pragma once
// The bouncer networks extension as text: request names, the BOUNCER NETWORK line, a network's
// attribute text built from the page's settings, and the network a user name binds to.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "irc/protocol/records.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kivo_core {
class ServerPassword;
}

namespace kivo_core::irc {

// A netid is at most this many bytes.
inline constexpr std::size_t max_netid_bytes = 64;
// Attribute texts of this many bytes or more are refused.
inline constexpr std::size_t max_attribute_bytes = 423;

inline constexpr std::string_view network_name_refusal = "Enter a network name on one line.";
inline constexpr std::string_view network_host_refusal = "Enter the network's host name.";
inline constexpr std::string_view network_port_refusal = "Enter a port from 1 to 65535.";
inline constexpr std::string_view network_nickname_refusal = "Enter one valid nickname.";
inline constexpr std::string_view network_username_refusal = "Enter a username without spaces.";
inline constexpr std::string_view network_realname_refusal = "Enter the real name on one line.";
inline constexpr std::string_view network_password_refusal =
    "A network password requires a secure TLS connection to the bouncer.";
inline constexpr std::string_view network_settings_too_long =
    "These network settings are too long for one request. Shorten the name, host, real name or password.";
inline constexpr std::string_view networks_unsupported = "This server does not manage networks.";

// "ADDNETWORK", "CHANGENETWORK" or "DELNETWORK" when `text` is one of them without regard to
// ASCII case; nothing otherwise.
[[nodiscard]] std::optional<std::string_view> network_request(std::string_view text);

// A BOUNCER NETWORK line that removes a network ("*" for its attributes).
struct NetworkRemoval {
  std::string netid;
  friend bool operator==(const NetworkRemoval&, const NetworkRemoval&) = default;
};
using BouncerLine = std::variant<std::monostate, BouncerNetwork, NetworkRemoval>;

// Reads the parameters of a BOUNCER line: "NETWORK", the netid (1 to 64 bytes, no control
// character, no white space) and optionally the attributes or "*". Anything else gives none.
[[nodiscard]] BouncerLine bouncer_network(std::span<const std::string_view> params);

// The attribute text of `settings` with an optional network password, in a self-erasing
// buffer. `include_empty` writes empty nickname, username and realname items too (a change
// clears them that way); `tls` tells whether the link to the bouncer is secure. Refusals are the
// sentences above; a refused text is erased.
[[nodiscard]] Result<SecretBuffer, TextError> network_attributes(const NetworkSettings& settings,
                                                                 const ServerPassword* password, bool include_empty,
                                                                 bool tls);

// The network a user name such as "user/network@client" names: the text after the first "/" up
// to the first "@" after it. None without a "/" or when that text is empty.
[[nodiscard]] std::optional<std::string> network_in_username(std::string_view username);

}  // namespace kivo_core::irc
