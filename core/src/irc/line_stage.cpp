/*
 * Fills the line's values from its prefix: source takes the name of whichever kind of sender,
 * while nickname, user and host are set only for a user. Without a prefix they stay as they were.
 */
#include "irc/line_handlers.hpp"
#include "irc/session_state.hpp"

namespace kivo_core::irc {

bool line_stage(SessionState& /*state*/, Message& line, LineValues& values, LineOutput& /*out*/) {
  if (const auto& prefix = line.prefix()) {
    if (prefix->kind == Prefix::Kind::User) {
      values.sender_nick = prefix->name;
      values.user = prefix->user;
      values.host = prefix->host;
    }
    values.source = prefix->name;
  }
  return true;
}

}  // namespace kivo_core::irc
