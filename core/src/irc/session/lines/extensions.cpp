// Commands the parser does not know, checked in a fixed order: typing notifications (TAGMSG),
// REDACT, MARKREAD, SETNAME and FAIL replies. The first check that claims a line consumes it.

#include "ignore/ignore_list.hpp"
#include "irc/session/lines/bouncer_lines.hpp"
#include "irc/protocol/text.hpp"
#include "irc/session/history.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/server_bounds.hpp"
#include "irc/session/session_state.hpp"
#include "server_time.hpp"

#include <chrono>
#include <cstddef>
#include <iterator>

namespace kivo_core::irc {

namespace {

// Ages are compared in whole seconds, so a repeat 1.9 seconds later counts as 1 and is still held
// back, while one at exactly 2 seconds passes.
constexpr auto typing_repeat_window = std::chrono::seconds(2);
constexpr auto typing_stale_age = std::chrono::seconds(30);
constexpr std::string_view timestamp_marker = "timestamp=";

std::chrono::seconds whole_seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d); }

// A FAIL reply of chat history ends the queued conversation in flight; the line goes on to the
// other checks.
void history_fail(SessionState& state, const Message& /*line*/, LineOutput& out) { history_failed(state, out); }

// TAGMSG with a "+typing" tag from another user: reported once per state change, and again when
// the same state repeats after 2 seconds.
void typing(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  const Tag* tag = line.find_tag("+typing");
  if (!tag || !tag->value) return;
  // A value that parse_typing does not turn into a state is dropped silently, and so is a TAGMSG
  // without a target.
  const auto typing_state = parse_typing(*tag->value);
  if (!typing_state || line.params().empty()) return;
  const std::string_view target = line.param(0);
  // A line inside a batch, such as replayed history, says nothing about who is typing now.
  if (const Tag* batch = line.find_tag("batch"); batch && batch->value) return;
  if (values.sender_nick.empty() || state.casemapping.equal(values.sender_nick, state.nickname)) return;
  if (state.ignores) {
    // The ignore list is asked with an empty channel when channel_of finds none in the target.
    const auto channel = state.channel_modes.channel_of(target).value_or(std::string_view{});
    if (state.ignores->matches(values.sender_nick, channel, state.casemapping)) return;
  }

  auto& received = state.typing_received;
  // Both names are folded, so spellings that differ only in case share one entry, while one sender
  // typing in two conversations has two.
  std::pair<std::string, std::string> key{state.casemapping.fold(values.sender_nick), state.casemapping.fold(target)};
  // A held-back repeat leaves the stored time alone. With the same state arriving at 0, 1 and 2
  // seconds, the one at 1 is dropped and the one at 2 is sent, because its age is measured from 0.
  // A different state passes at once.
  if (const auto it = received.find(key); it != received.end() && it->second.first == *typing_state &&
                                          whole_seconds(values.now - it->second.second) < typing_repeat_window)
    return;
  // Keeps the map bounded: entries at least 30 seconds old go first, and if that frees nothing the
  // whole map is emptied. Losing an entry costs little, since a repeat may then be reported before
  // its 2 seconds are over.
  if (received.size() >= max_typing_received) {
    for (auto it = received.begin(); it != received.end();)
      it = whole_seconds(values.now - it->second.second) >= typing_stale_age ? received.erase(it) : std::next(it);
    if (received.size() >= max_typing_received) received.clear();
  }
  received.insert_or_assign(std::move(key), std::make_pair(*typing_state, values.now));
  out.send(events::Typing{std::string(values.sender_nick), std::string(target), *typing_state});
}

void redact(const Message& line, const LineValues& values, LineOutput& out) {
  // A message id is required. Parameters after it, such as a reason, are not passed on.
  if (line.params().size() < 2 || line.param(1).empty()) return;
  out.send(events::Redacted{std::string(values.sender_nick), std::string(line.param(0)), std::string(line.param(1))});
}

void mark_read(const Message& line, LineOutput& out) {
  if (line.params().size() != 2) return;
  const std::string_view marker = line.param(1);
  // An asterisk means that no marker is set and is reported as an empty time, whereas a marker
  // that cannot be read sends no event.
  if (marker == "*") {
    out.send(events::ReadMarker{std::string(line.param(0)), std::nullopt});
    return;
  }
  if (marker.size() < 10 || marker.substr(0, timestamp_marker.size()) != timestamp_marker) return;
  if (const auto time = server_time::parse(marker.substr(timestamp_marker.size())))
    out.send(events::ReadMarker{std::string(line.param(0)), time});
}

void set_name(const SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  // Only the user's own change is shown; the caller consumes the line for anyone else too.
  if (line.params().empty() || values.sender_nick.empty() ||
      !state.casemapping.equal(values.sender_nick, state.nickname))
    return;
  std::string text = "Your real name is now ";
  text += line.params().back();
  out.send(system_line("*", std::move(text)));
}

}  // namespace

bool handle_extension(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  const std::string_view command = line.command();
  const bool fail = ascii_iequal(command, "FAIL");
  // This does not consume the line: a FAIL CHATHISTORY that no later check claims leaves with
  // false and reaches leftover_checks.
  if (fail && ascii_iequal(line.param(0), "CHATHISTORY")) history_fail(state, line, out);

  if (ascii_iequal(command, "TAGMSG")) {
    typing(state, line, values, out);
    return true;
  }
  if (ascii_iequal(command, "REDACT")) {
    redact(line, values, out);
    return true;
  }
  if (ascii_iequal(command, "MARKREAD")) {
    mark_read(line, out);
    return true;
  }
  // These run before the general FAIL check below, which would otherwise show a FAIL BOUNCER as
  // plain text before bouncer_fail_answer could match it to its request.
  if (bouncer_answer(state, line, values, out) || bouncer_fail_answer(state, line, values, out) ||
      bouncer_notification(state, line, values, out))
    return true;
  if (ascii_iequal(command, "SETNAME")) {
    set_name(state, line, values, out);
    return true;
  }
  if (fail && !line.params().empty() &&
      (ascii_iequal(line.param(0), "BATCH") || ascii_iequal(line.param(0), "BOUNCER") ||
       ascii_iequal(line.param(0), "SETNAME"))) {
    // The last parameter is the readable description; the check for empty parameters above makes
    // back() valid.
    out.send(system_line("*", std::string(line.params().back())));
    return true;
  }
  return false;
}

}  // namespace kivo_core::irc
