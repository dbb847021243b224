#include "irc/ctcp.hpp"
#include "irc/line_handlers.hpp"
#include "irc/session_state.hpp"

namespace kivo_core::irc {

void ctcp_query(SessionState& /*state*/, std::string_view /*target*/, std::string_view /*command*/,
                std::string_view /*arguments*/, const LineValues& /*values*/, LineOutput& /*out*/) {}
void ctcp_reply(SessionState& /*state*/, std::string_view /*target*/, std::string_view /*command*/,
                std::string_view /*arguments*/, const LineValues& /*values*/, LineOutput& /*out*/) {}

}  // namespace kivo_core::irc
