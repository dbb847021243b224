// The commands on what a server trusts and presents: the client certificate and key files (read
// and checked before their paths are stored, or forgotten again), reading trusted roots from a
// PEM file for the server form, and trusting one certificate fingerprint. File reads run as one
// blocking task that the command awaits; store calls run in place.

#include "base/unicode_space.hpp"
#include "commands/command_groups.hpp"
#include "dispatch/registry.hpp"
#include "profile/sentences.hpp"
#include "profile/store_access.hpp"
#include "runtime/blocking.hpp"
#include "servers/store/database.hpp"
#include "servers/records/networks.hpp"
#include "state/app.hpp"
#include "tasks/runtime.hpp"
#include "tls/client_identity.hpp"
#include "tls/extra_roots.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::commands {

namespace {

using kivo_core::TextError;
using kivo_core::lib::Awaitable;
using kivo_core::runtime::run_blocking;
using kivo_core::servers::ServerStore;
using kivo_core::servers::StoreError;
using kivo_core::servers::StoreResult;

constexpr std::string_view full_paths = "Choose the full path of the client certificate and key files.";

bool absolute(const std::string& path) { return !path.empty() && std::filesystem::path(path).is_absolute(); }

Awaitable<Answer> save_client_certificate(Args args, App& app) {
  const auto id = args.integer("id");
  const std::string certificate = args.text("certPath");
  std::optional<std::string> key = args.optional_text("keyPath");
  if (key && kivo_core::unicode_space::blank(*key)) key.reset();  // kept untrimmed otherwise

  auto server = app.profile->server(id);
  if (!server) co_return server.error();
  if (!absolute(certificate) || (key && !absolute(*key))) co_return failure(std::string(full_paths));

  // Named before the co_await: GCC 12 destroys a lambda temporary of a co_await expression twice.
  auto check = [certificate, key] {
    auto identity = kivo_core::tls::ClientIdentity::from_files(
        certificate, key ? std::optional<std::string_view>(*key) : std::nullopt);
    return identity ? kivo_core::Result<void, TextError>() : kivo_core::Result<void, TextError>(identity.error());
  };
  auto read = co_await run_blocking(app.runtime->blocking_pool(), std::move(check));
  if (!read) co_return failure("Could not read the client certificate.");
  if (!*read) co_return read->error();

  auto stored = with_store(*app.profile, [&](ServerStore& store) {
    return store.set_client_certificate(id, certificate, key ? std::optional<std::string_view>(*key) : std::nullopt);
  });
  if (!stored) co_return stored.error();
  co_return answer_null();
}

Awaitable<Answer> load_trusted_roots(Args args, App& app) {
  const std::string path = args.text("path");
  auto load = [path] { return kivo_core::tls::ExtraRoots::from_file(path); };
  auto read = co_await run_blocking(app.runtime->blocking_pool(), std::move(load));
  if (!read) co_return failure("Could not read the certificate file.");
  if (!*read) co_return read->error();
  co_return answer_list((*read)->to_trusted(),
                        [](std::string& out, const kivo_core::tls::TrustedRoot& root) { write_json(out, root); });
}

Answer clear_client_certificate(Args& args, App& app) {
  const auto id = args.integer("id");
  auto cleared = with_store(*app.profile, [&](ServerStore& store) { return store.clear_client_certificate(id); });
  if (!cleared) return cleared.error();
  return answer_null();
}

// The fingerprint goes into the details of the server whose settings apply to the id: the
// bouncer for a network entry. The store cleans the details as it writes them (trimmed, upper
// case, checked, duplicates dropped), so trusting one twice changes nothing.
Answer trust_certificate(Args& args, App& app) {
  const auto id = args.integer("id");
  const std::string& fingerprint = args.text("fingerprint");
  auto trusted = with_store(*app.profile, [&](ServerStore& store) -> StoreResult<void> {
    auto servers = KIVO_TRY(store.list());
    auto plan = kivo_core::servers::connect_plan(servers, id);
    if (!plan) return StoreError::invalid("This server no longer exists.");
    auto details = plan->server->details;
    details.trusted_certificates.push_back(fingerprint);
    return store.set_details(plan->server->id, details);
  });
  if (!trusted) return trusted.error();
  return answer_null();
}

}  // namespace

void register_certificate_commands(Registry& registry) {
  registry.async("save_client_certificate", save_client_certificate);
  registry.async("load_trusted_roots", load_trusted_roots);
  registry.sync("clear_client_certificate", clear_client_certificate);
  registry.sync("trust_certificate", trust_certificate);
}

}  // namespace kivo_desktop::commands
