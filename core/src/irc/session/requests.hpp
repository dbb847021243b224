#pragma once
// The checks a session applies before anything is started or queued, and the requests its
// methods build. Pure functions: the session handle adds the reply channel and queues them.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "credentials/server_password.hpp"
#include "irc/protocol/records.hpp"
#include "irc/session/session_config.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_core::irc {

// Caller lines are refused over this many bytes before CR LF.
inline constexpr std::size_t max_request_bytes = 510;

inline constexpr std::string_view too_long = "Message is too long for this server.";
inline constexpr std::string_view one_line = "Enter one line to send to the server.";
inline constexpr std::string_view not_connected = "The server has not finished connecting.";
inline constexpr std::string_view disconnected = "The server is disconnected.";
inline constexpr std::string_view multiline_refused = "These lines cannot be sent as one message on this server.";
inline constexpr std::string_view join_first = "Join this channel before sending a message.";
inline constexpr std::string_view send_failed = "Could not send to the server.";

// The start-up checks, in their order; the first failure is the answer.
[[nodiscard]] Result<void, TextError> validate_config(const ConnectionConfig& config, bool has_password,
                                                      const SaslAuth* sasl);

// One caller line: over 510 bytes, or holding NUL, CR or LF, it is refused.
[[nodiscard]] Result<Outbound, TextError> dispatch_request(std::string_view line,
                                                           std::optional<std::string> requires_channel,
                                                           std::optional<LocalLine> local, bool echoable);
// A line that needs a negotiated capability; one line of at most 510 bytes, like the others.
[[nodiscard]] Result<Outbound, TextError> requiring_request(std::string_view line, std::string_view capability,
                                                            std::string_view refusal);
[[nodiscard]] Result<Outbound, TextError> raw_request(std::string_view line);
// send(line, channel): dispatch without a local line, not echoable.
[[nodiscard]] Result<Outbound, TextError> send_request(std::string_view line,
                                                       std::optional<std::string> requires_channel);
[[nodiscard]] Result<Outbound, TextError> message_request(std::string_view target, std::string_view text);
[[nodiscard]] Result<Outbound, TextError> notice_request(std::string_view target, std::string_view text);
// `now_ms` fills the parameters of a bare PING.
[[nodiscard]] Result<Outbound, TextError> ctcp_request(std::string_view target, std::string_view command,
                                                       std::string_view params, std::int64_t now_ms);
[[nodiscard]] Result<Outbound, TextError> typing_request(std::string_view target, Typing state);
[[nodiscard]] Result<Outbound, TextError> mark_read_request(std::string_view target, std::int64_t time_ms);
// The key is erased when the request is dropped or refused.
[[nodiscard]] Result<Outbound, TextError> join_request(std::string_view channel, SecretBuffer key);
[[nodiscard]] Result<Outbound, TextError> identify_request(std::string_view account, const ServerPassword& password,
                                                           bool regain);
[[nodiscard]] Result<Outbound, TextError> own_mode_request(std::string_view modes);

// A draft/multiline batch. None when one line would make its PRIVMSG too long (send the lines
// one by one then). `counter` numbers the batch references; it grows only for checked calls.
[[nodiscard]] Result<std::optional<Outbound>, TextError> message_lines_request(
    std::string_view target, const std::vector<std::string>& lines, std::atomic<std::uint64_t>& counter);

// The process-wide batch counter, starting at 1.
[[nodiscard]] std::atomic<std::uint64_t>& batch_counter();

}  // namespace kivo_core::irc
