/*
 * Turns a bouncer's BOUNCER lines, network listings and FAIL BOUNCER replies into session events,
 * and requests the listing once. start_bouncer_networks decides the mode the rest depends on:
 * while awaiting_netid is set, the session is bound to no network, so it asks for the listing and
 * reports changes. Line handlers return true when they have consumed a line and false to leave it
 * to others. bouncer_notification claims every BOUNCER line, so bouncer_answer has to see a line
 * first.
 */
#include "irc/session/lines/bouncer_lines.hpp"

#include "irc/protocol/bouncer_networks.hpp"
#include "irc/protocol/message.hpp"
#include "irc/session/registration.hpp"
#include "irc/session/server_bounds.hpp"
#include "irc/session/session_state.hpp"
#include "irc/protocol/text.hpp"

#include <utility>

namespace kivo_core::irc {

namespace {

bool is_bouncer(const Message& line) { return ascii_iequal(line.command(), "BOUNCER"); }

void collect_network(NetworkBatch& batch, const Message& line) {
  // Stops at one entry past the limit, not at it: the extra entry is how close_listing tells a cut
  // listing from one that exactly fills the limit.
  if (!is_bouncer(line) || batch.networks.size() > max_listed_networks) return;
  BouncerLine read = bouncer_network(line.params());
  if (auto* network = std::get_if<BouncerNetwork>(&read)) batch.networks.push_back(std::move(*network));
}

// A complete listing is one event; a cut one reports its first networks one by one.
void close_listing(NetworkBatch batch, LineOutput& out) {
  std::vector<BouncerNetwork>& networks = batch.networks;
  if (networks.size() <= max_listed_networks) {
    out.send(events::BouncerNetworks{std::move(networks)});
    return;
  }
  // Drops the surplus entry that only marked the cut.
  networks.resize(max_listed_networks);
  for (BouncerNetwork& network : networks) out.send(events::BouncerNetworkChanged{std::move(network)});
}

}  // namespace

void start_bouncer_networks(SessionState& state, bool netid_configured, std::string_view username) {
  state.awaiting_netid = false;
  state.bound_network.reset();
  // Both fields were just cleared, so a configured netid or a missing capability leaves the
  // session neither bound nor listing.
  if (netid_configured || !state.acknowledged_cap(bouncer_networks_cap)) return;
  state.bound_network = network_in_username(username);
  state.awaiting_netid = !state.bound_network;
}

bool bouncer_batch_line(SessionState& state, const Message& line, const std::optional<std::string_view>& in_batch,
                        LineOutput& out) {
  std::optional<NetworkBatch>& open = state.batches.networks;
  // Lines of the open batch are consumed here even when they hold no readable network, so no later
  // handler reports them singly.
  if (open && in_batch && *in_batch == open->reference) {
    collect_network(*open, line);
    return true;
  }
  if (!line.is(Command::BATCH)) return false;
  const auto ref = line.batch();
  if (!ref) return false;
  if (ref->sign == '+') {
    if (!state.awaiting_netid || !ascii_iequal(ref->type, bouncer_networks_cap)) return false;
    open.emplace(NetworkBatch{std::string(ref->reference), {}});
    return true;
  }
  if (!open || ref->reference != open->reference) return false;
  NetworkBatch done = std::move(*open);
  open.reset();
  close_listing(std::move(done), out);
  return true;
}

void list_bouncer_networks_at_motd_end(SessionState& state, const Message& /*line*/, LineOutput& out) {
  if (!state.awaiting_netid || state.network_listing_requested) return;
  state.network_listing_requested = true;
  out.write("BOUNCER LISTNETWORKS");
}

bool bouncer_answer(SessionState& /*state*/, const Message& line, const LineValues& /*values*/, LineOutput& out) {
  if (!is_bouncer(line)) return false;
  const auto request = network_request(line.param(0));
  if (!request) return false;
  // An answer without a second parameter is consumed but yields no event.
  if (line.params().size() >= 2) out.send(events::BouncerAnswer{std::string(*request), std::string(line.param(1)), {}});
  return true;
}

bool bouncer_fail_answer(SessionState& /*state*/, const Message& line, const LineValues& /*values*/,
                         LineOutput& out) {
  const auto params = line.params();
  // The request name is the third parameter. Only with five or more is the fourth a netid; with
  // four it is already the closing text, so the netid stays empty.
  if (!ascii_iequal(line.command(), "FAIL") || params.size() < 3 || !ascii_iequal(params[0], "BOUNCER")) return false;
  const auto request = network_request(params[2]);
  if (!request) return false;
  // An ADDNETWORK that failed never had a netid, whatever the line says.
  const std::string_view netid = *request == "ADDNETWORK" || params.size() < 5 ? std::string_view{} : params[3];
  out.send(events::BouncerAnswer{std::string(*request), std::string(netid), std::string(params.back())});
  return true;
}

bool bouncer_notification(SessionState& state, const Message& line, const LineValues& /*values*/, LineOutput& out) {
  if (!is_bouncer(line)) return false;
  if (!state.awaiting_netid) return true;  // a session bound to one network follows no others
  BouncerLine read = bouncer_network(line.params());
  if (auto* network = std::get_if<BouncerNetwork>(&read))
    out.send(events::BouncerNetworkChanged{std::move(*network)});
  else if (auto* removal = std::get_if<NetworkRemoval>(&read))
    out.send(events::BouncerNetworkRemoved{std::move(removal->netid)});
  // Unreadable BOUNCER lines count as handled too.
  return true;
}

}  // namespace kivo_core::irc
