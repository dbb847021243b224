/*
 * Handles numeric 1, the server's welcome: it adopts the nickname the server uses, marks the
 * session registered and then sends the connected events. Other numerics return false.
 */
#include "irc/line_handlers.hpp"
#include "irc/session_state.hpp"

namespace kivo_core::irc {

namespace {

// The connected moment: "connected", the bound bouncer network, then a changed nickname.
void connected_moment(SessionState& state, bool nickname_changed, LineOutput& out) {
  out.send(events::Connected{});
  if (state.bound_network) out.send(events::BouncerBound{*state.bound_network});
  if (nickname_changed) out.send(events::NicknameChanged{state.nickname});
}

}  // namespace

bool handle_numeric(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (line.is_numeric(1)) {
    bool changed = false;
    // An exact comparison, so a nickname that differs only in case is also adopted and reported.
    // The state changes before connected_moment runs, since that sends the nickname stored there.
    if (!line.params().empty() && line.param(0) != state.nickname) {
      state.nickname = std::string(line.param(0));
      changed = true;
    }
    state.welcome_time = values.line_time;
    state.registered = true;
    connected_moment(state, changed, out);
    return true;
  }
  return false;
}

void leftover_checks(SessionState& /*state*/, const Message& /*line*/, const LineValues& /*values*/,
                     LineOutput& /*out*/) {}

}  // namespace kivo_core::irc
