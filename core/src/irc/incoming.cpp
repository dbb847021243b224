/*
 * Answers PING with a PONG line and turns ERROR into the end of the session, with the last
 * parameter as its text. True means the line was dealt with; other commands return false.
 */
#include "irc/line_handlers.hpp"
#include "irc/session_state.hpp"
#include "irc/text.hpp"

namespace kivo_core::irc {

bool handle_command(SessionState& /*state*/, const Message& line, const LineValues& /*values*/, LineOutput& out) {
  if (line.is(Command::PING)) {
    auto reply = pong(line.param(0));
    if (!reply) {
      out.end(reply.error());
      return true;
    }
    // Drops the two bytes of the line ending, because write takes a line without its CR LF.
    out.write(reply->substr(0, reply->size() - 2));
    return true;
  }
  if (line.is(Command::ERROR)) {
    out.end(ServerClosed{std::string(line.params().empty() ? std::string_view{} : line.params().back())});
    return true;
  }
  return false;
}

}  // namespace kivo_core::irc
