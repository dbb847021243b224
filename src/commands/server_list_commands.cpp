// The commands on the list of saved servers that need no secret service: listing current and
// archived servers, editing a server, deleting an archived one, and a bouncer network's
// automatic-connection flag. They run on the GUI thread; each keeps to one short store call,
// `update_server` to two under `Sessions`.

#include "commands/command_groups.hpp"
#include "dispatch/registry.hpp"
#include "profile/store_access.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"
#include "state/server_connections.hpp"

#include <string>
#include <vector>

namespace kivo_desktop::commands {

namespace {

using kivo_core::servers::NewServer;
using kivo_core::servers::Server;
using kivo_core::servers::ServerDetails;
using kivo_core::servers::ServerStore;

constexpr std::string_view disconnect_first = "Disconnect this server and its networks before editing it.";

Answer servers_answer(const std::vector<Server>& servers) {
  return answer_list(servers, [](std::string& out, const Server& s) { append_json(s, out); });
}

Answer list_servers(Args&, App& app) {
  auto servers = with_store(*app.profile, [](ServerStore& store) { return store.list(); });
  if (!servers) return servers.error();
  return servers_answer(*servers);
}

Answer list_archived_servers(Args&, App& app) {
  auto servers = with_store(*app.profile, [](ServerStore& store) { return store.archived(); });
  if (!servers) return servers.error();
  return servers_answer(*servers);
}

// Holds `Sessions` throughout, so that no connection of the server or its networks can start
// between the check and the write. The six fields and the details go in one transaction.
Answer update_server(Args& args, App& app) {
  const auto id = args.integer("id");
  const auto& server = args.record<NewServer>("server");
  const auto& details = args.record<ServerDetails>("details");

  auto sessions = lock_sessions(app.sessions);
  if (!sessions) return sessions.error();
  auto networks = with_store(*app.profile, [&](ServerStore& store) -> kivo_core::servers::StoreResult<std::vector<std::int64_t>> {
    auto rows = KIVO_TRY(store.list());
    return network_ids_of(rows, id);
  });
  if (!networks) return networks.error();
  if (any_in_use(**sessions, id, *networks)) return failure(std::string(disconnect_first));

  auto cleaned = details.cleaned();
  if (!cleaned) return failure(cleaned.error().display());
  auto written = with_store(*app.profile, [&](ServerStore& store) { return store.update(id, server, *cleaned); });
  if (!written) return written.error();
  return answer_null();
}

Answer delete_archived_server(Args& args, App& app) {
  const auto id = args.integer("id");
  const bool confirmed = args.flag("confirmed");
  auto done = with_store(*app.profile, [&](ServerStore& store) { return store.delete_archived(id, confirmed); });
  if (!done) return done.error();
  app.server_deletions.resume(app);  // its stored rows go in steps from here
  return answer_null();
}

// Stores the flag only: nothing is started or stopped.
Answer set_network_connect(Args& args, App& app) {
  const auto id = args.integer("id");
  const bool connect = args.flag("connect");
  auto done = with_store(*app.profile, [&](ServerStore& store) { return store.set_network_connect(id, connect); });
  if (!done) return done.error();
  return answer_null();
}

}  // namespace

void register_server_list_commands(Registry& registry) {
  registry.sync("list_servers", list_servers);
  registry.sync("list_archived_servers", list_archived_servers);
  registry.sync("update_server", update_server);
  registry.sync("delete_archived_server", delete_archived_server);
  registry.sync("set_network_connect", set_network_connect);
}

}  // namespace kivo_desktop::commands
