#pragma once
// irc/session/lines/ holds the handling of received lines: the per-line stage, the handlers of
// commands, numerics, extensions, CTCP, channel modes and bouncer lines, and what they hand back
// to the session loop.
//
// The handling of one received line, step by step: the per-line stage (tags, batches, replay,
// ignore list), the extension commands, the ordinary commands with CTCP and channel modes, the
// numeric replies and the checks for what no handler took. Each step is a plain function over
// the session state that records its events and writes in a LineOutput; the session loop
// carries them out.

#include "casemapping.hpp"
#include "irc/session/lines/line_output.hpp"
#include "irc/session/lines/line_values.hpp"
#include "irc/protocol/message.hpp"

#include <chrono>
#include <string_view>

namespace kivo_core::irc {

struct SessionState;

// The whole per-line flow after the keep-alive: the stage, then dispatch to the handlers.
void handle_received(SessionState& state, Message& line, LineValues& values, LineOutput& out);

// The per-line stage. Fills `values` and may replace `line` (a finished multiline message, a
// rewritten history target). Answers false when it consumed the line.
[[nodiscard]] bool line_stage(SessionState& state, Message& line, LineValues& values, LineOutput& out);

// Commands the parser does not know: typing, REDACT, MARKREAD, SETNAME, FAIL, and the bouncer
// and chat-history lines. Answers true when a check claimed the line.
[[nodiscard]] bool handle_extension(SessionState& state, const Message& line, const LineValues& values,
                                    LineOutput& out);

// Ordinary commands (JOIN, PART, PRIVMSG, MODE ...). Answers true when the line was handled.
[[nodiscard]] bool handle_command(SessionState& state, const Message& line, const LineValues& values,
                                  LineOutput& out);

// The channel-mode step of a channel MODE line: member modes, list changes, settings.
void channel_mode_step(SessionState& state, const Message& line, const LineValues& values, LineOutput& out);

// Numeric replies. Answers true when the line was consumed.
[[nodiscard]] bool handle_numeric(SessionState& state, const Message& line, const LineValues& values,
                                  LineOutput& out);
// A case mapping the server declared (ISUPPORT). A change re-keys every table of the session,
// and every declaration sends "casemapping", which its consumers act on in turn: one declaration
// is made at once, a further one waits until `rekey_interval` has passed since the last one made,
// and of those declared meanwhile only the latest is made then.
void declare_casemapping(SessionState& state, Casemapping mapping, std::chrono::steady_clock::time_point now,
                         LineOutput& out);
// Makes the change that waits, once its time has come (SessionState::casemapping_due).
void apply_due_casemapping(SessionState& state, std::chrono::steady_clock::time_point now, LineOutput& out);
// What no handler consumed: typing refusals, server errors and WHOIS replies.
void leftover_checks(SessionState& state, const Message& line, const LineValues& values, LineOutput& out);

// A CTCP query from another user (shown, and answered within the rate limit), and a CTCP reply
// (shown). `command` and `arguments` come from ctcp::parse of the text.
void ctcp_query(SessionState& state, std::string_view target, std::string_view command, std::string_view arguments,
                const LineValues& values, LineOutput& out);
void ctcp_reply(SessionState& state, std::string_view target, std::string_view command, std::string_view arguments,
                const LineValues& values, LineOutput& out);

}  // namespace kivo_core::irc
