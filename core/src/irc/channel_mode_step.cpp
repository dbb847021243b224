#include "irc/line_handlers.hpp"
#include "irc/session_state.hpp"

namespace kivo_core::irc {

void channel_mode_step(SessionState& /*state*/, const Message& /*line*/, const LineValues& /*values*/,
                       LineOutput& /*out*/) {}

}  // namespace kivo_core::irc
