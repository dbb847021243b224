// The bouncer-network requests: adding, changing and deleting a network of a connected
// bouncer. Each answers once its BOUNCER line is written on the bouncer's live session; the
// bouncer's verdict and the stored network rows follow later through the bouncer's journal.

#include "commands/server_groups.hpp"
#include "dispatch/registry.hpp"
#include "irc/protocol/text.hpp"
#include "state/app.hpp"
#include "state/live_session.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>

namespace kivo_desktop::commands {

namespace {

namespace asio = boost::asio;
using kivo_core::Result;
using kivo_core::ServerPassword;
using kivo_core::TextError;
using kivo_core::irc::NetworkSettings;

struct NetworkOf {
  std::int64_t parent_id = 0;
  std::string netid;
};

// The bouncer and the bouncer's name of the stored network `id`.
Result<NetworkOf, TextError> network_of(App& app, std::int64_t id) {
  auto row = app.profile->server(id);
  if (!row) return row.error();
  if (!row->parent_id || !row->netid) return TextError::of("This is not a bouncer network.");
  return NetworkOf{*row->parent_id, *row->netid};
}

// The typed password checked as a server password; the input is erased either way.
Result<std::optional<ServerPassword>, TextError> network_password(std::optional<PasswordInput> input) {
  if (!input) return std::optional<ServerPassword>();
  auto password = ServerPassword::create(std::move(input->password));
  if (!password) return password.error();
  return std::optional<ServerPassword>(std::move(*password));
}

asio::awaitable<Answer> written(asio::awaitable<Result<void, TextError>> request) {
  auto done = co_await std::move(request);
  if (!done) co_return done.error();
  co_return answer_null();
}

asio::awaitable<Answer> add_network(Args args, App& app) {
  const auto id = args.integer("id");
  const auto& settings = args.record<NetworkSettings>("settings");
  auto password = network_password(args.take_optional_password("password"));
  if (!password) co_return password.error();
  auto session = live_session(app.sessions, id);
  if (!session) co_return session.error();
  co_return co_await written(session->add_network(settings, *password));
}

asio::awaitable<Answer> change_network(Args args, App& app) {
  const auto id = args.integer("id");
  const auto& settings = args.record<NetworkSettings>("settings");
  auto password = network_password(args.take_optional_password("password"));
  if (!password) co_return password.error();
  auto network = network_of(app, id);
  if (!network) co_return network.error();
  auto session = live_session(app.sessions, network->parent_id);
  if (!session) co_return session.error();
  co_return co_await written(session->change_network(network->netid, settings, *password));
}

asio::awaitable<Answer> delete_network(Args args, App& app) {
  const auto id = args.integer("id");
  if (!args.flag("confirmed")) co_return failure("Confirm before deleting this network.");
  auto network = network_of(app, id);
  if (!network) co_return network.error();
  auto session = live_session(app.sessions, network->parent_id);
  if (!session) co_return session.error();
  auto netid = kivo_core::irc::valid_netid(network->netid);
  if (!netid) co_return netid.error();
  kivo_core::SecretBuffer line("BOUNCER DELNETWORK " + *netid);
  co_return co_await written(session->send_network_request(std::move(line)));
}

}  // namespace

void register_network_commands(Registry& registry) {
  registry.async("add_network", add_network);
  registry.async("change_network", change_network);
  registry.async("delete_network", delete_network);
}

}  // namespace kivo_desktop::commands
