/*
 * Turns IP address texts into bytes in network order with inet_pton, and joins a host and a port
 * into one text. The IPv6 parser also decides there whether the host gets brackets.
 */
#include "proxy/address.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace kivo_core::proxy {

namespace {

// inet_pton wants a NUL-terminated text; anything longer than the longest address is no address.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse(int family, std::string_view text) {
  char buffer[64];
  if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  std::array<std::uint8_t, N> bytes{};
  if (::inet_pton(family, buffer, bytes.data()) != 1) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) { return parse<4>(AF_INET, text); }

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) { return parse<16>(AF_INET6, text); }

std::string authority(std::string_view host, std::uint16_t port) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
  std::string out;
  const bool bracket = is_ipv6(host);
  // The extra 8 bytes are two brackets, the colon and up to five digits, as in 65535.
  out.reserve(host.size() + 8);
  if (bracket) out.push_back('[');
  out.append(host);
  if (bracket) out.push_back(']');
  out.push_back(':');
  out.append(digits, end);
  return out;
}

}  // namespace kivo_core::proxy
