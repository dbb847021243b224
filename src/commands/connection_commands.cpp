// The commands that start and stop connections: connecting a server with typed or saved
// credentials, connecting a bouncer network, the once-per-process automatic start, and the
// orderly disconnect with an optional QUIT line.

#include "commands/server_groups.hpp"
#include "connect/connect_server.hpp"
#include "connection/connection.hpp"
#include "dispatch/registry.hpp"
#include "profile/store_access.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace kivo_desktop::commands {

namespace {

namespace asio = boost::asio;
using kivo_core::servers::Server;
using kivo_core::servers::ServerStore;

constexpr std::string_view not_a_network = "This is not a bouncer network.";

asio::awaitable<Answer> answer_of(asio::awaitable<ConnectResult> connect) {
  auto done = co_await std::move(connect);
  if (!done) co_return done.error();
  co_return answer_null();
}

asio::awaitable<Answer> connect_server_command(Args args, App& app) {
  ConnectRequest request;
  request.id = args.integer("id");
  request.auth = args.take_optional_sasl("auth");
  request.use_saved = args.flag("useSaved");
  request.server_password = args.take_optional_password("serverPassword");
  request.use_saved_server_password = args.flag("useSavedServerPassword");
  request.use_client_certificate = args.flag("useClientCertificate");
  co_return co_await answer_of(connect_server(app, std::move(request)));
}

asio::awaitable<Answer> connect_network(Args args, App& app) {
  const auto id = args.integer("id");
  auto row = app.profile->server(id);
  if (!row) co_return row.error();
  if (!row->parent_id) co_return failure(std::string(not_a_network));
  co_return co_await answer_of(connect_saved(app, id));
}

// The automatic start runs once per process, whatever its outcome: top-level servers flagged
// for it, one after another, each failure reported beside its id.
asio::awaitable<Answer> autoconnect(Args, App& app) {
  if (app.launched.exchange(true)) co_return std::string("[]");
  auto rows = with_store(*app.profile, [](ServerStore& store) { return store.list(); });
  if (!rows) co_return rows.error();

  std::vector<std::pair<std::int64_t, std::optional<std::string>>> outcomes;
  for (const Server& server : *rows) {
    if (server.parent_id || !server.autoconnect) continue;
    auto done = co_await connect_saved(app, server.id);
    outcomes.emplace_back(server.id, done ? std::nullopt : std::optional(done.error().text));
  }
  co_return answer_list(outcomes, [](std::string& out, const auto& outcome) {
    kivo_core::json::ObjectWriter item(out);
    item.integer("id", outcome.first);
    item.optional_string("error", outcome.second);
    item.end();
  });
}

asio::awaitable<Answer> disconnect_server(Args args, App& app) {
  const auto id = args.integer("id");
  const auto quit = args.optional_text("quit");
  SessionEntry entry;
  {
    auto map = lock_sessions(app.sessions);
    if (!map) co_return map.error();
    const auto found = (*map)->find(id);
    if (found == (*map)->end()) co_return answer_null();
    entry = found->second;
  }
  if (entry.connection) {
    if (quit) co_await entry.connection->quit(*quit);
    else entry.connection->disconnect();
  }
  auto map = lock_sessions(app.sessions);
  if (!map) co_return map.error();
  // A connect that replaced the entry meanwhile keeps its own.
  if (const auto found = (*map)->find(id); found != (*map)->end() && found->second.journal == entry.journal)
    (*map)->erase(found);
  co_return answer_null();
}

}  // namespace

void register_connection_commands(Registry& registry) {
  registry.async("connect_server", connect_server_command);
  registry.async("connect_network", connect_network);
  registry.async("autoconnect", autoconnect);
  registry.async("disconnect_server", disconnect_server);
}

}  // namespace kivo_desktop::commands
