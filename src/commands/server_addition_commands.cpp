// Adding and removing saved servers, and finishing the deletion of removed servers' secrets.
// A new server is inserted with its details in one write, under the secrets lock, and whatever
// secrets an earlier profile left under its id are cleared. A removal changes the store first
// (the id marked for credential clean-up), then takes the server's and its networks'
// connections out of `Sessions` and stops them, and deletes the secrets last.

#include "commands/server_groups.hpp"
#include "connection/connection.hpp"
#include "credentials/vault.hpp"
#include "dispatch/registry.hpp"
#include "profile/store_access.hpp"
#include "runtime/blocking.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"
#include "state/server_connections.hpp"
#include "tasks/credential_tasks.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>
#include <vector>

namespace kivo_desktop::commands {

namespace {

namespace asio = boost::asio;
using kivo_core::Result;
using kivo_core::TextError;
using kivo_core::servers::NewServer;
using kivo_core::servers::ServerDetails;
using kivo_core::servers::ServerStore;

constexpr std::string_view credential_store_unavailable = "The system credential store is unavailable.";

SecretWrites secret_writes(App& app, SharedStore store) {
  return SecretWrites{SecretAccess{app.profile->service_name(), app.secrets}, app.profile->secrets_lock(),
                      std::move(store)};
}

// The add-server task on the blocking pool. The secrets lock is held throughout, so no save or
// clean-up of secrets runs between the insert and the clearing of the new id's secrets.
Result<std::int64_t, TextError> insert_new_server(const SecretWrites& writes, const NewServer& server,
                                                  const ServerDetails& details) {
  auto held = writes.lock->lock();
  if (!held) return TextError::of(std::string(credential_store_unavailable));
  const std::string& service = writes.access.service;
  if (service.empty() || service.find('\0') != std::string::npos)
    return TextError::of(kivo_core::credentials::display(kivo_core::credentials::CredentialError::Invalid));
  auto added = [&]() -> Result<std::int64_t, kivo_core::servers::StoreError> {
    if (!writes.access.secrets) {
      // Without a secret service nothing can be left under the new id.
      auto store = writes.store->lock();
      if (!store) return kivo_core::servers::StoreError::invalid(std::string(profile_unavailable));
      return (*store)->add(server, details);
    }
    kivo_core::credentials::CredentialVault vault(service, *writes.access.secrets);
    return vault.add_server(*writes.store, server, &details);
  }();
  if (!added) return TextError::of(added.error().display());
  return *added;
}

asio::awaitable<Answer> add_server(Args args, App& app) {
  const auto& server = args.record<NewServer>("server");
  auto details = args.record<ServerDetails>("details").cleaned();
  if (!details) co_return failure(details.error().display());
  auto store = app.profile->store();
  if (!store) co_return store.error();
  // A named job: g++ 12 destroys a temporary inside a co_await expression twice.
  auto job = [writes = secret_writes(app, *store), server, details = std::move(*details)] {
    return insert_new_server(writes, server, details);
  };
  auto done = co_await kivo_core::runtime::run_blocking(app.runtime->blocking_pool(), std::move(job));
  if (!done) co_return failure(std::string(profile_unavailable));
  if (!*done) co_return done->error();
  co_return answer_integer(**done);
}

// How many of `ids` still have secrets to delete, or the sentence why nothing was tried.
asio::awaitable<Result<std::size_t, TextError>> delete_saved_credentials(App& app, std::vector<std::int64_t> ids) {
  auto store = app.profile->store();
  if (!store) co_return store.error();
  auto job = [ids = std::move(ids), writes = secret_writes(app, *store)] { return purge_saved_credentials(ids, writes); };
  auto done = co_await kivo_core::runtime::run_blocking(app.runtime->blocking_pool(), std::move(job));
  if (!done) co_return TextError::of(std::string(credential_store_unavailable));
  co_return *done;
}

// {"credentialsDeleted":true} or false.
Answer remove_result(bool credentials_deleted) {
  return answer_record([&](std::string& out) {
    kivo_core::json::ObjectWriter o(out);
    o.boolean("credentialsDeleted", credentials_deleted);
    o.end();
  });
}

asio::awaitable<Answer> remove_server(Args args, App& app) {
  const auto id = args.integer("id");
  const bool keep_history = args.flag("keepHistory");
  if (!args.flag("confirmed")) co_return failure("Confirm before removing this server.");

  std::vector<SessionEntry> taken;
  {
    auto sessions = lock_sessions(app.sessions);
    if (!sessions) co_return sessions.error();
    // `Sessions` stays held across the store change, so no connection of the server or its
    // networks can start between the removal and the taking of their entries.
    auto networks = with_store(*app.profile, [&](ServerStore& store) -> kivo_core::servers::StoreResult<std::vector<std::int64_t>> {
      auto rows = KIVO_TRY(store.list());
      auto ids = network_ids_of(rows, id);
      KIVO_TRY_VOID(store.remove(id, keep_history, true));
      return ids;
    });
    if (!networks) co_return networks.error();
    taken = take_connections(**sessions, id, *networks);
  }
  for (const SessionEntry& entry : taken)
    if (entry.connection) entry.connection->disconnect();
  taken.clear();
  // The server is gone from every list; its stored rows go in steps from here.
  if (!keep_history) app.server_deletions.resume(app);

  // Only the server's own secrets: its networks never had any of their own.
  auto failed = co_await delete_saved_credentials(app, std::vector<std::int64_t>(1, id));
  co_return remove_result(failed && *failed == 0);
}

asio::awaitable<Answer> retry_credential_cleanup(Args, App& app) {
  auto pending = with_store(*app.profile, [](ServerStore& store) { return store.pending_credential_cleanup(); });
  if (!pending) co_return pending.error();
  auto failed = co_await delete_saved_credentials(app, std::move(*pending));
  if (!failed) co_return failed.error();
  co_return answer_unsigned(*failed);
}

}  // namespace

void register_server_addition_commands(Registry& registry) {
  registry.async("add_server", add_server);
  registry.async("remove_server", remove_server);
  registry.async("retry_credential_cleanup", retry_credential_cleanup);
}

}  // namespace kivo_desktop::commands
