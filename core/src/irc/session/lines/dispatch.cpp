// The per-line flow: the stage, then the handler of the line's command, then the checks for
// what no handler consumed.

#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/session_state.hpp"

namespace kivo_core::irc {

void handle_received(SessionState& state, Message& line, LineValues& values, LineOutput& out) {
  if (!line_stage(state, line, values, out) || out.ended()) return;
  // A live line of the user's own shows the address the server puts in front of them, or one
  // a bouncer wrote with a host it learnt earlier: it only lengthens the one kept.
  if (!values.replayed && !values.in_history && !values.sender_nick.empty() &&
      state.casemapping.equal(values.sender_nick, state.nickname))
    note_own_prefix(state, values.user, values.host);
  bool consumed = false;
  if (line.numeric())
    consumed = handle_numeric(state, line, values, out);
  else if (line.is(Command::Other))
    consumed = handle_extension(state, line, values, out);
  else
    consumed = handle_command(state, line, values, out);
  if (!consumed && !out.ended()) leftover_checks(state, line, values, out);
}

}  // namespace kivo_core::irc
