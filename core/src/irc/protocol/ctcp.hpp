#pragma once
// CTCP: recognising queries and replies inside messages, the answers under the user's privacy
// switches, PING replies shown as a round-trip time, and the process-wide VERSION text.

#include "general/general_settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::ctcp {

struct Parsed {
  std::string_view command;
  std::string_view arguments;
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// A CTCP message framed by 0x01 (the closing one optional); ACTION is not one.
[[nodiscard]] std::optional<Parsed> parse(std::string_view text);

// The answer to a query (command upper-cased by the caller or not), or nothing.
[[nodiscard]] std::optional<std::string> reply(std::string_view command, std::string_view arguments,
                                               std::string_view version, std::uint64_t now_ms,
                                               const GeneralSettings& settings);

// The text shown for a received PING reply: the round-trip time, or the arguments unchanged.
[[nodiscard]] std::string ping_reply(std::string_view arguments, std::uint64_t now_ms);

// Sets the VERSION text once; later calls change nothing. Safe from any thread.
void set_client_version(std::string_view text);
// The VERSION text; empty until set.
[[nodiscard]] std::string_view client_version();

}  // namespace kivo_core::ctcp
