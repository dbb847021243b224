// The commands on saved secrets: which sign-in methods are ready for a server, saving and
// deleting each kind of secret, and the count of removed servers whose secrets still wait for
// deletion. Every secret-service call runs as one blocking task that the command awaits; the
// commands themselves look the server up in place.
//
// Secrets are saved only under the ids that sign in with them: a connection to a bouncer network
// signs in with its bouncer's secrets, so a save under a network's own id is refused as
// "Server not found." (anything stored there would never be used, nor deleted with its bouncer).

#include "commands/command_groups.hpp"
#include "dispatch/registry.hpp"
#include "profile/sentences.hpp"
#include "profile/store_access.hpp"
#include "runtime/blocking.hpp"
#include "servers/store/database.hpp"
#include "servers/records/networks.hpp"
#include "state/app.hpp"
#include "tasks/credential_tasks.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>
#include <utility>

namespace kivo_desktop::commands {

namespace {

using kivo_core::TextError;
using kivo_core::lib::Awaitable;
using kivo_core::runtime::run_blocking;
using kivo_core::servers::ServerStore;

// The answer when a blocking task on the secret service ends abnormally.
constexpr std::string_view task_failed = "The system credential store is unavailable.";

SecretAccess access_of(App& app) { return {app.profile->service_name(), app.secrets}; }

// The checks of a save before its task starts: the row (a bouncer network's own id is refused),
// the TLS rule when there is one, and the store handle the task checks liveness with.
kivo_core::Result<SharedStore, TextError> save_target(App& app, std::optional<std::int64_t> id,
                                                      std::string_view tls_rule) {
  if (id) {
    auto server = app.profile->server(*id);
    if (!server) return server.error();
    if (server->parent_id) return TextError::of(std::string(server_not_found));
    if (!tls_rule.empty() && !server->tls) return TextError::of(std::string(tls_rule));
  }
  return app.profile->store();
}

// The answer of a finished save task.
template <class Ran>
Answer save_answer(const Ran& ran) {
  if (!ran) return failure(std::string(task_failed));
  if (!*ran) return ran->error();
  return answer_null();
}

// The answer of a finished delete task.
template <class Ran>
Answer delete_answer(const Ran& ran) {
  if (!ran) return failure(std::string(task_failed));
  if (!*ran) return failure(display(ran->error()));
  return answer_null();
}

Awaitable<Answer> saved_sign_in(Args args, App& app) {
  const auto id = args.integer("id");
  auto servers = with_store(*app.profile, [](ServerStore& store) { return store.list(); });
  if (!servers) co_return servers.error();
  auto plan = kivo_core::servers::connect_plan(*servers, id);
  if (!plan) co_return plan.error();
  const bool tls = plan->server->tls;
  const bool certificate = plan->server->client_cert_path.has_value();
  const std::int64_t credential_id = plan->target_id;
  bool sasl = false;
  bool password = false;
  if (tls) {
    // Named before the co_await: GCC 12 destroys a lambda temporary of a co_await expression twice.
    auto read = [access = access_of(app), credential_id] { return saved_secrets(access, credential_id); };
    auto ran = co_await run_blocking(app.runtime->blocking_pool(), std::move(read));
    if (!ran) co_return failure(std::string(task_failed));
    if (!*ran) co_return failure(display(ran->error()));
    sasl = (*ran)->sasl && !certificate;
    password = (*ran)->server_password;
  }
  co_return answer_record([&](std::string& out) {
    kivo_core::json::ObjectWriter object(out);
    object.boolean("sasl", sasl);
    object.boolean("serverPassword", password);
    object.boolean("clientCertificate", tls && certificate);
    object.end();
  });
}

// A save of a server's own secret: the checks in place, then `task(writes)` on the blocking pool.
// `task` owns the secret, so it is erased whichever way the save ends.
template <class Task>
Awaitable<Answer> run_save(App& app, std::int64_t id, std::string_view tls_rule, Task task) {
  auto store = save_target(app, id, tls_rule);
  if (!store) co_return store.error();
  SecretWrites writes{access_of(app), app.profile->secrets_lock(), std::move(*store)};
  auto job = [writes = std::move(writes), task = std::move(task)]() mutable { return task(std::move(writes)); };
  auto ran = co_await run_blocking(app.runtime->blocking_pool(), std::move(job));
  co_return save_answer(ran);
}

Awaitable<Answer> save_server_password(Args args, App& app) {
  const auto id = args.integer("id");
  return run_save(app, id, "A server password requires a secure TLS connection.",
                  [id, input = args.take_password("input")](SecretWrites writes) mutable {
                    return save_server_password_task(std::move(writes), id, std::move(input.password));
                  });
}

Awaitable<Answer> save_nickserv_password(Args args, App& app) {
  const auto id = args.integer("id");
  return run_save(app, id, "A NickServ password is sent only over a secure TLS connection.",
                  [id, input = args.take_password("input")](SecretWrites writes) mutable {
                    return save_nickserv_password_task(std::move(writes), id, std::move(input.password));
                  });
}

Awaitable<Answer> save_sasl_credentials(Args args, App& app) {
  const auto id = args.integer("id");
  return run_save(app, id, "SASL PLAIN requires a secure TLS connection.",
                  [id, auth = args.take_sasl("auth")](SecretWrites writes) mutable {
                    return save_sasl_credentials_task(std::move(writes), id, std::move(auth.username),
                                                      std::move(auth.password));
                  });
}

Awaitable<Answer> save_proxy_password(Args args, App& app) {
  const auto scope = args.optional_integer("id");
  PasswordInput input = args.take_password("input");
  auto store = save_target(app, scope, {});
  if (!store) co_return store.error();
  auto password = kivo_core::ProxyPassword::create(std::move(input.password));
  if (!password) co_return password.error();
  SecretWrites writes{access_of(app), app.profile->secrets_lock(), std::move(*store)};
  auto job = [writes = std::move(writes), scope, password = std::move(*password)]() mutable {
    return save_proxy_password_task(std::move(writes), scope, std::move(password));
  };
  auto ran = co_await run_blocking(app.runtime->blocking_pool(), std::move(job));
  co_return save_answer(ran);
}

// The checks of a delete before its task starts: the confirmation first, then the row when an
// id is given (read for its existence only).
kivo_core::Result<void, TextError> delete_checks(App& app, std::optional<std::int64_t> id, bool confirmed,
                                                 std::string_view confirmation) {
  if (!confirmed) return TextError::of(std::string(confirmation));
  if (id) {
    auto server = app.profile->server(*id);
    if (!server) return server.error();
  }
  return {};
}

// A delete: the checks in place, then `task(access)` on the blocking pool.
template <class Task>
Awaitable<Answer> run_delete(App& app, std::optional<std::int64_t> id, bool confirmed, std::string_view confirmation,
                             Task task) {
  auto checked = delete_checks(app, id, confirmed, confirmation);
  if (!checked) co_return checked.error();
  auto job = [access = access_of(app), task] { return task(access); };
  auto ran = co_await run_blocking(app.runtime->blocking_pool(), std::move(job));
  co_return delete_answer(ran);
}

Awaitable<Answer> delete_server_password(Args args, App& app) {
  const auto id = args.integer("id");
  return run_delete(app, id, args.flag("confirmed"), "Confirm before removing the saved server password.",
                    [id](const SecretAccess& access) { return delete_server_password_task(access, id); });
}

Awaitable<Answer> delete_nickserv_password(Args args, App& app) {
  const auto id = args.integer("id");
  return run_delete(app, id, args.flag("confirmed"), "Confirm before removing the saved NickServ password.",
                    [id](const SecretAccess& access) { return delete_nickserv_password_task(access, id); });
}

Awaitable<Answer> delete_sasl_credentials(Args args, App& app) {
  const auto id = args.integer("id");
  return run_delete(app, id, args.flag("confirmed"), "Confirm before removing saved credentials.",
                    [id](const SecretAccess& access) { return delete_sasl_credentials_task(access, id); });
}

Awaitable<Answer> delete_proxy_password(Args args, App& app) {
  const auto scope = args.optional_integer("id");
  return run_delete(app, scope, args.flag("confirmed"), "Confirm before removing the saved proxy password.",
                    [scope](const SecretAccess& access) { return delete_proxy_password_task(access, scope); });
}

Answer pending_credential_cleanup(Args&, App& app) {
  auto pending = with_store(*app.profile, [](ServerStore& store) { return store.pending_credential_cleanup(); });
  if (!pending) return pending.error();
  return answer_unsigned(pending->size());
}

}  // namespace

void register_credential_commands(Registry& registry) {
  registry.async("saved_sign_in", saved_sign_in);
  registry.async("save_server_password", save_server_password);
  registry.async("save_nickserv_password", save_nickserv_password);
  registry.async("save_sasl_credentials", save_sasl_credentials);
  registry.async("save_proxy_password", save_proxy_password);
  registry.async("delete_server_password", delete_server_password);
  registry.async("delete_nickserv_password", delete_nickserv_password);
  registry.async("delete_sasl_credentials", delete_sasl_credentials);
  registry.async("delete_proxy_password", delete_proxy_password);
  registry.sync("pending_credential_cleanup", pending_credential_cleanup);
}

}  // namespace kivo_desktop::commands
