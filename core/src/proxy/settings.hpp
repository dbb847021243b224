#pragma once
// The proxy a user configures, its validation and JSON form, and the choice between a server's
// own proxy and the profile-wide one.

#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::json {
struct Value;
struct Error;
}  // namespace kivo_core::json

namespace kivo_core::proxy {

enum class ProxyKind : std::uint8_t { none, tor, socks5, http };

// "none", "tor", "socks5", "http".
[[nodiscard]] std::string_view to_string(ProxyKind kind);

inline constexpr std::string_view address_refusal = "Enter the proxy's address and port.";
inline constexpr std::string_view username_refusal =
    "Enter a proxy username of at most 255 bytes, without a colon for HTTP proxies.";

struct ProxySettings {
  ProxyKind kind = ProxyKind::none;
  std::string host;      // a name or an IP address; an IPv6 address without brackets once cleaned
  std::uint16_t port = 0;  // never 0 once cleaned, unless the kind is none
  std::string username;  // empty: no login

  // Trimmed and checked settings, or one of the two refusal sentences above. Kind none always
  // cleans to the default settings; Tor fills in 127.0.0.1:9050 and drops the user name.
  [[nodiscard]] Result<ProxySettings, TextError> cleaned() const;

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// The compact JSON object {"kind":..,"host":..,"port":..,"username":..}.
void append_json(const ProxySettings& settings, std::string& out);
[[nodiscard]] std::string to_json(const ProxySettings& settings);

// Reads an object whose keys are all optional (unknown keys skipped, duplicates refused), or the
// four values as an array in field order with missing trailing values defaulted. Only types are
// checked; validation is cleaned().
[[nodiscard]] Result<ProxySettings, json::Error> read_proxy_settings(const json::Value& value);
[[nodiscard]] Result<ProxySettings, json::Error> read_proxy_settings(std::string_view text);

std::ostream& operator<<(std::ostream& os, const ProxySettings& settings);

// The settings that apply to one connection and where they came from, which tells the caller
// whose saved proxy password goes with them.
struct ChosenProxy {
  ProxySettings settings;
  // The server's id when these are the server's own settings; nothing for the profile-wide ones.
  std::optional<std::int64_t> server_id;

  [[nodiscard]] bool from_server() const { return server_id.has_value(); }
  // True when a saved password must be loaded: a SOCKS5 or HTTP proxy with a user name that is
  // not blank.
  [[nodiscard]] bool takes_password() const;

  friend bool operator==(const ChosenProxy&, const ChosenProxy&) = default;
};

std::ostream& operator<<(std::ostream& os, const ChosenProxy& chosen);

// Gives the profile-wide settings, or the sentence to show when they cannot be had.
using ProfileProxy = std::function<Result<ProxySettings, TextError>()>;

// The server's own settings when it has them (the callback is not called), otherwise the
// profile-wide ones, or the callback's sentence unchanged. Nothing is cleaned here.
[[nodiscard]] Result<ChosenProxy, TextError> choose(std::int64_t server_id,
                                                    const std::optional<ProxySettings>& server_settings,
                                                    const ProfileProxy& profile_proxy);

}  // namespace kivo_core::proxy
