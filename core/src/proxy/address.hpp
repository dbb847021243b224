#pragma once
// IP address texts as the proxy code reads and writes them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::proxy {

// The 4 bytes of a dotted-quad IPv4 address, or nothing.
[[nodiscard]] std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
// The 16 bytes of an IPv6 address written without brackets, or nothing.
[[nodiscard]] std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);
[[nodiscard]] inline bool is_ipv6(std::string_view text) { return parse_ipv6(text).has_value(); }

// "host:port", or "[host]:port" when the host is an IPv6 address.
[[nodiscard]] std::string authority(std::string_view host, std::uint16_t port);

}  // namespace kivo_core::proxy
