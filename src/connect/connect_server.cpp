/*
 * Turns a saved server row into a running connection. `connect_saved` derives a request from what
 * is stored and passes it to `connect_server`, which plans from the server list, tests the request
 * and gathers secrets, certificate and proxy with `Sessions` unlocked. It then takes that lock,
 * repeats the in-use test and compares the rows with its earlier copies, so that an edit or a
 * second connect made during the slow reads is noticed. The entry goes into `Sessions` under the
 * same lock, after the connection and its recorder have started.
 */
#include "connect/connect_server.hpp"

#include "connect/journal_recorder.hpp"
#include "connect/saved_credentials.hpp"
#include "connect/store_callbacks.hpp"
#include "connection/connection.hpp"
#include "connection/store_setup.hpp"
#include "profile/store_access.hpp"
#include "proxy/proxy.hpp"
#include "proxy/settings.hpp"
#include "runtime/blocking.hpp"
#include "servers/store/database.hpp"
#include "servers/records/networks.hpp"
#include "state/app.hpp"
#include "tasks/credential_tasks.hpp"
#include "tasks/runtime.hpp"
#include "tls/client_identity.hpp"
#include "tls/extra_roots.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kivo_desktop {

namespace {

namespace asio = boost::asio;
using kivo_core::ProxyPassword;
using kivo_core::SaslPlain;
using kivo_core::ServerPassword;
using kivo_core::TextError;
using kivo_core::servers::Server;
using kivo_core::servers::ServerStore;

constexpr std::string_view credential_store_unavailable = "The system credential store is unavailable.";
constexpr std::string_view certificate_unreadable = "Could not read the client certificate.";
constexpr std::string_view already_connecting = "This server is already connecting or connected.";
constexpr std::string_view settings_changed = "The server's settings changed. Connect again.";

// A connection's back-off: from 2 seconds up to 300.
constexpr kivo_core::connection::ReconnectPolicy connect_policy{{2, 0}, {300, 0}};

TextError error(std::string_view text) { return TextError::of(std::string(text)); }

// The first argument rule the request breaks, tested in a fixed order; `tls` is the connection
// server's TLS flag.
std::optional<std::string_view> broken_rule(const ConnectRequest& r, bool tls) {
  // The order decides which sentence a request breaking several rules gets. Saved SASL together
  // with a client certificate on a server without TLS answers the SASL PLAIN sentence about TLS,
  // not the one about choosing.
  const bool typed_password = r.server_password.has_value();
  const bool typed_auth = r.auth.has_value();
  if (r.use_saved_server_password && typed_password)
    return "Choose either a saved server password or one for this connection.";
  if ((r.use_saved_server_password || typed_password) && !tls) return "A server password requires a secure TLS connection.";
  if (r.use_saved && typed_auth) return "Choose either saved credentials or a password for this connection.";
  if (r.use_saved && !tls) return "SASL PLAIN requires a secure TLS connection.";
  if (r.use_saved && r.use_client_certificate) return "Choose either SASL PLAIN or a client certificate.";
  // Saved SASL together with a certificate has already returned above, so this is the same
  // conflict with typed credentials. Past this point a request has at most one way to sign in by
  // SASL.
  if (!r.use_saved && r.use_client_certificate && typed_auth) return "Choose either SASL PLAIN or a client certificate.";
  if (!r.use_saved && r.use_client_certificate && !tls) return "SASL EXTERNAL requires a secure TLS connection.";
  return std::nullopt;
}

// Fails with "Connections are unavailable." or the already-connecting sentence.
kivo_core::Result<void, TextError> not_in_use(Sessions& sessions, std::int64_t id) {
  // The lock ends with this function, so the answer can be out of date at once. `connect_server`
  // uses it as an early exit and tests again under the lock it keeps.
  auto map = lock_sessions(sessions);
  if (!map) return map.error();
  if (in_use(**map, id)) return error(already_connecting);
  return {};
}

// A secret the user asked for, read on the blocking pool: its value, or the sentence to answer
// (nothing saved included).
//
// Every job handed to the pool in this file is a named local, never a temporary inside the
// co_await expression: g++ 12 destroys such a temporary twice.
template <class T, class Read>
asio::awaitable<kivo_core::Result<T, TextError>> read_required(App& app, Read read) {
  // There are two layers of failure: the outer result tells whether the job ran on the pool, the
  // inner one whether the secret could be read. They answer different sentences.
  auto done = co_await kivo_core::runtime::run_blocking(app.runtime->blocking_pool(), std::move(read));
  if (!done) co_return error(credential_store_unavailable);
  CredentialRead<T>& value = *done;
  if (!value) co_return TextError::of(value.error().text);
  co_return std::move(*value);
}

// What `gather` hands to `connect_server`; an empty member means that the connection goes without
// that item. `identity` and `sasl` are not both set, because `broken_rule` refuses such requests
// first, and `identify` is filled only when both are empty.
struct Gathered {
  std::optional<ServerPassword> password;
  std::shared_ptr<const kivo_core::tls::ClientIdentity> identity;
  std::optional<SaslPlain> sasl;
  kivo_core::tls::ExtraRoots roots;
  std::optional<std::vector<std::string>> notices;
  std::optional<kivo_core::connection::Identify> identify;
  std::shared_ptr<const kivo_core::proxy::Proxy> proxy;
};

// Steps 6 to 11: everything the connection needs from the secret service, the certificate files
// and the proxy settings, read one after another with no lock held.
asio::awaitable<kivo_core::Result<Gathered, TextError>> gather(App& app, ConnectRequest& request, const Server& server,
                                                               const kivo_core::servers::ConnectPlan& plan) {
  const SavedCredentials saved(app);
  // Secrets are looked up under the plan's target, which is also the id `connect_saved` probes, so
  // both look in the same place.
  const std::int64_t credential_id = plan.target_id;
  Gathered g;

  if (request.use_saved_server_password) {
    auto job = [saved, credential_id] { return saved.server_password(credential_id); };
    auto read = co_await read_required<ServerPassword>(app, std::move(job));
    if (!read) co_return read.error();
    g.password = std::move(*read);
  } else if (request.server_password) {
    // A typed password goes through `create`, whose refusal ends the connect here, before any
    // session is touched.
    auto typed = ServerPassword::create(std::move(request.server_password->password));
    if (!typed) co_return typed.error();
    g.password = std::move(*typed);
  }

  if (request.use_client_certificate) {
    if (!server.client_cert_path) co_return error("Save a client certificate for this server first.");
    auto job = [cert = *server.client_cert_path, key = server.client_key_path] {
      // The key path is optional and is passed on as absent when none is saved. The view points
      // into the job's own copy of the path, which lives as long as the call.
      return kivo_core::tls::ClientIdentity::from_files(cert, key ? std::optional<std::string_view>(*key) : std::nullopt);
    };
    auto read = co_await kivo_core::runtime::run_blocking(app.runtime->blocking_pool(), std::move(job));
    if (!read) co_return error(certificate_unreadable);
    if (!*read) co_return read->error();
    g.identity = std::make_shared<const kivo_core::tls::ClientIdentity>(std::move(**read));
  }

  if (request.use_saved) {
    auto job = [saved, credential_id] { return saved.sasl(credential_id); };
    auto read = co_await read_required<SaslPlain>(app, std::move(job));
    if (!read) co_return read.error();
    g.sasl = std::move(*read);
  } else if (request.auth) {
    auto typed = SaslPlain::create(std::move(request.auth->username), std::move(request.auth->password));
    if (!typed) co_return typed.error();
    g.sasl = std::move(*typed);
  }

  auto roots = kivo_core::tls::ExtraRoots::from_trusted(server.details.trusted_roots);
  if (!roots) co_return roots.error();
  g.roots = std::move(*roots);

  // NickServ: only for a direct server signing in no other way.
  if (!g.sasl && !g.identity && plan.direct) {
    // The user did not ask for this password in the request, so a failed read is treated more
    // mildly than in `read_required`: nothing saved is passed over in silence, and another read
    // error becomes a notice while the connection goes on. Only a pool failure or a missing TLS
    // flag stops it.
    auto job = [saved, credential_id] { return saved.nickserv_password(credential_id); };
    auto done = co_await kivo_core::runtime::run_blocking(app.runtime->blocking_pool(), std::move(job));
    if (!done) co_return error(credential_store_unavailable);
    if (*done) {
      // Tested after the read, so a server without TLS still connects when no NickServ password is
      // saved for it.
      if (!server.tls) co_return error("The saved NickServ password is sent only over TLS. Turn on TLS for this server.");
      g.identify = kivo_core::connection::Identify{server.nickname, std::move(**done), server.details.regain};
    } else if (!done->error().not_found) {
      g.notices = std::vector<std::string>{"The saved NickServ password could not be read. " + done->error().text};
    }
  }

  // The profile-wide settings are handed over as a callback, so the store is read for them only if
  // `choose` calls it.
  auto chosen = kivo_core::proxy::choose(credential_id, server.details.proxy, [&app]() {
    return with_store(*app.profile, [](ServerStore& store) { return store.proxy_settings(); });
  });
  if (!chosen) co_return chosen.error();
  std::optional<ProxyPassword> proxy_password;
  if (chosen->takes_password()) {
    // The scope comes from the chosen settings, not from `credential_id`, so the password belongs
    // to the proxy that was picked.
    auto job = [saved, scope = chosen->server_id] { return saved.proxy_password(scope); };
    auto done = co_await kivo_core::runtime::run_blocking(app.runtime->blocking_pool(), std::move(job));
    if (!done) co_return error(credential_store_unavailable);
    // Nothing saved leaves the password empty and goes on. Any other read error ends the connect,
    // unlike the NickServ case, which only leaves a notice.
    if (*done) proxy_password = std::move(**done);
    else if (!done->error().not_found)
      co_return TextError::of("The saved proxy password could not be read. " + done->error().text);
  }
  auto proxy = kivo_core::proxy::Proxy::create(chosen->settings, std::move(proxy_password));
  if (!proxy) co_return proxy.error();
  // `create` can succeed without yielding a proxy; `g.proxy` then stays null.
  if (*proxy) g.proxy = std::make_shared<const kivo_core::proxy::Proxy>(std::move(**proxy));
  co_return std::move(g);
}

}  // namespace

asio::awaitable<ConnectResult> connect_server(App& app, ConnectRequest request) {
  const std::int64_t id = request.id;
  auto store = app.profile->store();
  if (!store) co_return store.error();
  std::vector<Server> rows;
  {
    // The store lock covers the listing alone and is released before the first co_await. The
    // handle in `store` is kept, since the callbacks, the setup and the recorder use it below.
    auto locked = (*store)->lock();
    if (!locked) co_return error(profile_unavailable);
    auto list = (*locked)->list();
    if (!list) co_return TextError::of(list.error().display());
    rows = std::move(*list);
  }
  auto plan = kivo_core::servers::connect_plan(rows, id);
  if (!plan) co_return plan.error();
  const Server server = *plan->server;  // the connection server
  const auto requested = std::find_if(rows.begin(), rows.end(), [id](const Server& s) { return s.id == id; });
  // Copies of the requested row and of the connection server's row are kept for the comparison
  // after the gathering. The dereference relies on `connect_plan` having refused an id that is not
  // in `rows`.
  const Server row = *requested;

  if (const auto broken = broken_rule(request, server.tls)) co_return error(*broken);
  // An early exit that spares reading secrets for a server already in use; the test that counts is
  // the one under the lock below.
  if (auto free = not_in_use(app.sessions, id); !free) co_return free.error();

  auto gathered = co_await gather(app, request, server, *plan);
  if (!gathered) co_return gathered.error();
  Gathered& g = *gathered;

  // `Sessions` stays locked from here to the return, so no other connect can slip in between the
  // test and the new entry. Keep co_await out of this stretch: a suspended coroutine would hold
  // the lock and could resume on another thread. The store is reached while `Sessions` is held,
  // the same order as in `remove_server` and `update_server`.
  auto map = lock_sessions(app.sessions);
  if (!map) co_return map.error();
  if (in_use(**map, id)) co_return error(already_connecting);
  {
    auto now_row = app.profile->server(id);
    auto now_server = app.profile->server(server.id);
    // A row that is gone or cannot be read counts as changed too. If the server is edited while
    // its password is being read, the gathered values belong to the old row and the user has to
    // connect again.
    if (!now_row || !(*now_row == row) || !now_server || !(*now_server == server)) co_return error(settings_changed);
  }

  kivo_core::irc::ConnectionConfig config;
  config.host = server.host;
  config.port = server.port;
  config.tls = server.tls;
  config.strict = false;
  config.nickname = server.nickname;
  config.backup_nicknames = server.details.alt_nicknames;
  config.username = server.details.username;
  config.realname = server.details.realname;
  config.extra_roots = std::move(g.roots);
  config.pinned = server.details.trusted_certificates;
  config.proxy = g.proxy;
  config.websocket_path = server.details.websocket;
  if (plan->netid) config.bouncer_netid = std::string(*plan->netid);
  config.settings = app.profile->live_settings();
  config.sts_callback = sts_callback(*store, server.host);
  // History is tied to the requested id, while the callback above is tied to the connection
  // server's host; the two ids differ when the plan connects through another row.
  config.history_callback = history_callback(*store, id);

  std::optional<kivo_core::irc::SaslAuth> sasl;
  // At most one of the two is set, so the order of the tests decides nothing. With neither, `sasl`
  // stays empty.
  if (g.identity) sasl = kivo_core::irc::SaslExternalAuth{g.identity};
  else if (g.sasl) sasl = kivo_core::irc::SaslPlainAuth{std::move(*g.sasl)};

  const auto executor = app.runtime->executor();
  kivo_core::connection::StoreSetupInputs inputs{
      kivo_core::irc::Session::Runtime{executor, &app.runtime->blocking_pool(), {}, nullptr},
      std::move(config),
      std::move(g.password),
      std::move(sasl),
      id,
      *store,
      nullptr};

  kivo_core::connection::ConnectionOptions options;
  options.policy = connect_policy;
  options.autojoin.assign(plan->autojoin.begin(), plan->autojoin.end());
  options.on_connect.assign(plan->on_connect.begin(), plan->on_connect.end());
  options.notices = std::move(g.notices);
  options.identify = std::move(g.identify);

  auto started = kivo_core::connection::Connection::start_with_setup(
      executor, kivo_core::connection::store_setup(std::move(inputs)), std::move(options));
  // Nothing has been put into `Sessions` yet, so after a failed start the id is as free as before.
  if (!started) co_return started.error();

  // The recorder takes the second half of the started pair and must exist before the entry, which
  // holds its journal beside the connection. The assignment replaces an entry left under this id,
  // which `in_use` has just reported as not in use.
  auto journal = start_recorder(app, *store, id, server.nickname, std::move(started->second));
  (**map)[id] = SessionEntry{std::make_shared<kivo_core::connection::Connection>(std::move(started->first)),
                             std::move(journal)};
  co_return ConnectResult{};
}

// Connects without any typed input: the request is built from what is saved, and `connect_server`
// then lists, plans and tests again for itself. This pass only learns which secrets exist, not
// their values.
asio::awaitable<ConnectResult> connect_saved(App& app, std::int64_t id) {
  auto rows = with_store(*app.profile, [](ServerStore& store) { return store.list(); });
  if (!rows) co_return rows.error();
  auto plan = kivo_core::servers::connect_plan(*rows, id);
  if (!plan) co_return plan.error();
  const Server& server = *plan->server;

  auto saved = co_await saved_secrets(app, plan->target_id);
  if (!saved) co_return saved.error();
  const auto [sasl_saved, password_saved] = *saved;
  // Refused here with a sentence that names the remedy. With nothing saved, a server without TLS
  // goes on and connects without signing in.
  if (!server.tls && (sasl_saved || password_saved))
    co_return error("Saved sign-in details are sent only over TLS. Turn on TLS for this server or connect manually.");

  ConnectRequest request;
  request.id = id;
  // A saved certificate wins over saved SASL credentials.
  request.use_client_certificate = server.tls && server.client_cert_path.has_value();
  // Asking for both would be refused by `broken_rule`. With TLS, a certificate path and both
  // secrets saved, the three flags become true, false and true, which passes each rule.
  request.use_saved = sasl_saved && !request.use_client_certificate;
  request.use_saved_server_password = password_saved;
  co_return co_await connect_server(app, std::move(request));
}

// The pair holds whether SASL credentials are saved, then whether a server password is; callers
// unpack it in that order.
asio::awaitable<kivo_core::Result<std::pair<bool, bool>, TextError>> saved_secrets(App& app, std::int64_t credential_id) {
  auto job = [access = SecretAccess{app.profile->service_name(), app.secrets}, credential_id] {
    // Picks the overload taking a `SecretAccess`, not this coroutine. The job owns its `access`,
    // so it needs nothing from `app` while on the pool.
    return saved_secrets(access, credential_id);
  };
  auto done = co_await kivo_core::runtime::run_blocking(app.runtime->blocking_pool(), std::move(job));
  if (!done) co_return error(credential_store_unavailable);
  if (!*done) co_return TextError::of(kivo_core::credentials::display(done->error()));
  co_return std::pair{(*done)->sasl, (*done)->server_password};
}

}  // namespace kivo_desktop
