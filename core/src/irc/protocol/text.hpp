#pragma once
// Small pure helpers on IRC text: word checks, the PONG line, join refusal texts, denied client
// tags, the wall clock and two line splitters.

#include "base/io_error.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::irc {

// One IRC word: not empty, no white space, no control character, valid UTF-8. No length limit.
[[nodiscard]] bool valid_atom(std::string_view text);
// Equal texts when ASCII letters are compared without regard to case (other bytes exactly).
[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b) noexcept;
// A word that does not start with "#", "&" or ":" and holds no ",".
[[nodiscard]] bool valid_nickname(std::string_view text);
// A word that starts with "#" or "&" and holds no ",".
[[nodiscard]] bool valid_channel(std::string_view text);
// A word of at most 64 bytes that does not start with ":"; else "Unknown bouncer network.".
[[nodiscard]] Result<std::string, TextError> valid_netid(std::string_view netid);

// "COMMAND params", or the command alone when there are no parameters.
[[nodiscard]] std::string ctcp_label(std::string_view command, std::string_view params);

// Milliseconds since the Unix epoch by the wall clock; 0 before the epoch.
[[nodiscard]] std::int64_t now_ms();

// The answer to a PING: "PONG :token\r\n". A line over 512 bytes or a token holding NUL, CR or
// LF fails with an invalid-data error "invalid PING token".
[[nodiscard]] Result<std::string, IoError> pong(std::string_view token);

// The reason text of a refused JOIN, for the numerics that have one.
[[nodiscard]] std::optional<std::string_view> join_error(std::uint16_t code);

// Whether an ISUPPORT CLIENTTAGDENY value denies the client tag `tag` (named without its "+").
[[nodiscard]] bool client_tag_denied(std::string_view value, std::string_view tag);

// The parameters of one raw line, the trailing one last; views into `line`.
[[nodiscard]] std::vector<std::string_view> params(std::string_view line);

// The targets of the PRIVMSG and NOTICE lines of an outgoing payload, in order; views into
// `payload`.
[[nodiscard]] std::vector<std::string_view> message_targets(std::string_view payload);

}  // namespace kivo_core::irc
