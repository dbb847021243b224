#pragma once
// A session's part in the bouncer networks extension: whether it manages the bouncer's
// networks, the listing it asks for at the end of the message of the day and collects from its
// batch, network notifications, the answers to network requests, and the network it is bound to.

#include "irc/session/lines/line_output.hpp"
#include "irc/session/lines/line_values.hpp"

#include <optional>
#include <string_view>

namespace kivo_core::irc {

class Message;
struct SessionState;

// At hand-over: the session manages networks when the bouncer-networks capability was
// acknowledged and neither a configured netid nor the user name ("user/network@client") names
// a network; a network named by the user name becomes the bound network.
void start_bouncer_networks(SessionState& state, bool netid_configured, std::string_view username);

// The opening and closing BATCH lines of the network listing and the lines inside it. Answers
// true when the line belonged to the listing (it is then consumed).
[[nodiscard]] bool bouncer_batch_line(SessionState& state, const Message& line,
                                      const std::optional<std::string_view>& in_batch, LineOutput& out);

// At the end of the message of the day: the listing request, once per session, while the
// session manages networks.
void list_bouncer_networks_at_motd_end(SessionState& state, const Message& line, LineOutput& out);

// A BOUNCER line answering an ADDNETWORK, CHANGENETWORK or DELNETWORK request.
[[nodiscard]] bool bouncer_answer(SessionState& state, const Message& line, const LineValues& values,
                                  LineOutput& out);
// A FAIL BOUNCER line answering one of those requests.
[[nodiscard]] bool bouncer_fail_answer(SessionState& state, const Message& line, const LineValues& values,
                                       LineOutput& out);
// Any other BOUNCER line: a network added, changed or removed, while the session manages
// networks; dropped otherwise.
[[nodiscard]] bool bouncer_notification(SessionState& state, const Message& line, const LineValues& values,
                                        LineOutput& out);

}  // namespace kivo_core::irc
