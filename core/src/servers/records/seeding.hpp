#pragma once
// What a new profile starts with, and the nickname proposed for a new server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::servers {

// The network entry of a new profile.
inline constexpr std::string_view seeded_name = "Norvalen";
inline constexpr std::string_view seeded_host = "irc.norvalen.net";
inline constexpr std::uint16_t seeded_port = 6697;
inline constexpr std::string_view seeded_realname = "kivo";
// Used when the login name is no valid nickname.
inline constexpr std::string_view fallback_nickname = "kivo_user";

// The candidate trimmed of white space when that is a valid nickname, else nothing.
[[nodiscard]] std::optional<std::string> default_nickname(std::string_view candidate);

}  // namespace kivo_core::servers
