// CTCP queries and replies from other users: each one shown as a local line in the conversation
// it belongs to, queries answered at most 3 times in 10 seconds.

#include "irc/protocol/ctcp.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/session_state.hpp"
#include "irc/protocol/text.hpp"

#include <algorithm>
#include <chrono>

namespace kivo_core::irc {

namespace {

constexpr std::uint32_t answers_per_window = 3;
constexpr auto answer_window = std::chrono::seconds(10);
// A NOTICE answer with its CR LF must stay under 513 bytes.
constexpr std::size_t longest_answer_line = 512 - 2;

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// A channel's own conversation, or the sender's private one.
std::string conversation(std::string_view target, std::string_view sender) {
  const bool channel = !target.empty() && (target.front() == '#' || target.front() == '&');
  return std::string(channel ? target : sender);
}

std::string shown_line(std::string_view arrow, std::string_view sender, std::string_view text) {
  std::string line(arrow);
  line += ' ';
  line += sender;
  line += ": ";
  line += text;
  return line;
}

// Whether an answer may go out now; opens a new window once the old one is 10 s old.
bool answer_allowed(SessionState& state, Clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - state.ctcp_window_start);
  if (elapsed < answer_window) return state.ctcp_window_count < answers_per_window;
  state.ctcp_window_start = now;
  state.ctcp_window_count = 0;
  return true;
}

}  // namespace

void ctcp_query(SessionState& state, std::string_view target, std::string_view command, std::string_view arguments,
                const LineValues& values, LineOutput& out) {
  const std::string upper = ascii_upper(command);
  const std::string buffer = conversation(target, values.sender_nick);
  out.send(system_line(buffer, shown_line("\u2190", values.sender_nick, ctcp_label(upper, arguments))));

  if (!answer_allowed(state, values.now)) return;

  const std::string_view set_version = ctcp::client_version();
  const std::string_view version = set_version.empty() ? std::string_view("kivo") : set_version;
  const auto now_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(values.now_ms, 0));
  const auto answer = ctcp::reply(upper, arguments, version, now_ms, state.settings.get());
  if (!answer) return;

  std::string body = upper;
  if (!answer->empty()) {
    body += ' ';
    body += *answer;
  }
  if (body.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) return;
  std::string line = "NOTICE ";
  line += values.sender_nick;
  line += " :\x01";
  line += body;
  line += '\x01';
  if (line.size() > longest_answer_line) return;

  ++state.ctcp_window_count;
  out.write(std::move(line));
  out.send(system_line(buffer, shown_line("\u2192", values.sender_nick, body)));
}

void ctcp_reply(SessionState& /*state*/, std::string_view target, std::string_view command,
                std::string_view arguments, const LineValues& values, LineOutput& out) {
  const std::string upper = ascii_upper(command);
  const auto now_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(values.now_ms, 0));
  const std::string shown = upper == "PING" ? ctcp::ping_reply(arguments, now_ms) : std::string(arguments);
  out.send(system_line(conversation(target, values.sender_nick),
                       shown_line("\u2190", values.sender_nick, ctcp_label(upper, shown))));
}

}  // namespace kivo_core::irc
