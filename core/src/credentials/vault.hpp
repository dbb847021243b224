#pragma once
// The credential vault: every secret of the profile lives in the desktop secret service and
// nowhere else. The vault names each secret's account after the server id, wraps the secret in
// its versioned value before storing it, checks the value again when reading it back, and maps
// every failure to one of the three `CredentialError`s. It holds no state and takes no lock;
// callers serialise saves with the profile's secrets lock and run every call on the blocking
// pool.
//
// Accounts (the id in decimal, 1 or more):
//   server password "server:{id}:pass"       SASL PLAIN  "server:{id}:sasl"
//   NickServ        "server:{id}:nickserv"   proxy       "server:{id}:proxy", or "proxy" for the
//                                                        profile-wide proxy password
//
// Every password handed in for saving is erased when the call returns, whatever the outcome,
// and so is every value written or read.

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "credentials/credential_error.hpp"
#include "credentials/proxy_password.hpp"
#include "credentials/sasl_plain.hpp"
#include "credentials/secret_store.hpp"
#include "credentials/server_password.hpp"
#include "servers/store/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::servers {
class ServerStore;
struct NewServer;
struct ServerDetails;
}  // namespace kivo_core::servers

namespace kivo_core::credentials {

// A NickServ password longer than this is refused on saving (not on loading).
inline constexpr std::size_t max_nickserv_bytes = 400;

// None: the one profile-wide proxy password; else the server id.
using ProxyScope = std::optional<std::int64_t>;

class CredentialVault {
 public:
  // `service`: the "service" attribute of every entry (the application identifier). `store`
  // must outlive the vault.
  CredentialVault(std::string service, SecretStore& store) : service_(std::move(service)), store_(store) {}

  // Inserts the server (holding the store lock for the insert only) and then clears whatever
  // secrets an earlier profile left under the new id, so that the new server never signs in
  // with them. A secret service that cannot be reached at all does not stop the addition; but
  // when a secret is found under the new id and cannot be deleted, the new row is removed again
  // (its id queued for credential clean-up) and the addition fails with the credential store's
  // sentence. A poisoned store lock fails with "The local profile is unavailable.".
  // With `details`, the row and its details are written together: no row without them.
  [[nodiscard]] Result<std::int64_t, servers::StoreError> add_server(Guarded<servers::ServerStore>& store,
                                                                     const servers::NewServer& server,
                                                                     const servers::ServerDetails* details = nullptr);

  [[nodiscard]] Result<ServerPassword, CredentialError> load_server_password(std::int64_t id);
  [[nodiscard]] Result<void, CredentialError> save_server_password(std::int64_t id, SecretBuffer password);
  [[nodiscard]] Result<void, CredentialError> delete_server_password(std::int64_t id);

  // SASL PLAIN: user name and password.
  [[nodiscard]] Result<SaslPlain, CredentialError> load(std::int64_t id);
  [[nodiscard]] Result<void, CredentialError> save(std::int64_t id, std::string username, SecretBuffer password);
  // The SASL delete (`delete` itself is taken by the language).
  [[nodiscard]] Result<void, CredentialError> remove(std::int64_t id);

  [[nodiscard]] Result<ServerPassword, CredentialError> load_nickserv_password(std::int64_t id);
  [[nodiscard]] Result<void, CredentialError> save_nickserv_password(std::int64_t id, SecretBuffer password);
  [[nodiscard]] Result<void, CredentialError> delete_nickserv_password(std::int64_t id);

  [[nodiscard]] Result<ProxyPassword, CredentialError> load_proxy_password(ProxyScope scope);
  [[nodiscard]] Result<void, CredentialError> save_proxy_password(ProxyScope scope, const ProxyPassword& password);
  [[nodiscard]] Result<void, CredentialError> delete_proxy_password(ProxyScope scope);

  [[nodiscard]] const std::string& service() const { return service_; }

 private:
  enum class Kind : std::uint8_t { pass, sasl, nickserv, proxy };
  // The account of a kind of secret for `scope`; Invalid for an id below 1.
  [[nodiscard]] static Result<std::string, CredentialError> account(Kind kind, ProxyScope scope);
  [[nodiscard]] Result<SecretBuffer, CredentialError> read(Kind kind, ProxyScope scope);
  [[nodiscard]] Result<void, CredentialError> write(Kind kind, ProxyScope scope, const SecretBuffer& value);
  // Deleting what is not there succeeds.
  [[nodiscard]] Result<void, CredentialError> erase(Kind kind, ProxyScope scope);
  // Deletes one secret of a new id: false only when a secret is still there afterwards, or may
  // be (the delete failed, and reading it back finds a value).
  [[nodiscard]] bool clear_for_new_id(Kind kind, std::int64_t id);

  std::string service_;
  SecretStore& store_;
};

}  // namespace kivo_core::credentials
