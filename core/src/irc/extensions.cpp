#include "irc/line_handlers.hpp"
#include "irc/session_state.hpp"

namespace kivo_core::irc {

bool handle_extension(SessionState& /*state*/, const Message& /*line*/, const LineValues& /*values*/,
                      LineOutput& /*out*/) {
  return false;
}

}  // namespace kivo_core::irc
