/*
 * Carries secrets between their checked types and the secret store. A save builds the stored value
 * and passes it to write; a load takes the bytes from read and lets from_keyring check them. Entry
 * names are formed in account() alone, which read, write and erase call first, so an id below 1
 * does not reach the store. add_server ties this to the server table: it inserts a row, clears the
 * secrets under its id, and removes the row again if one of them will not go.
 */
#include "credentials/vault.hpp"

#include "servers/store/database.hpp"
#include "servers/records/new_server.hpp"

#include <array>
#include <utility>

namespace kivo_core::credentials {

namespace {

// Turns a stored value that from_keyring rejected into Invalid, which keeps it distinct from a
// missing entry or a store that failed.
template <class T>
Result<T, CredentialError> invalid_unless(std::optional<T> value) {
  if (!value) return CredentialError::Invalid;
  return std::move(*value);
}

}  // namespace

Result<std::string, CredentialError> CredentialVault::account(Kind kind, ProxyScope scope) {
  if (kind == Kind::proxy && !scope) return std::string("proxy");
  // Only the proxy kind may come without a scope; for the others a missing id is as invalid as 0
  // or a negative one. Id 7 with Kind::pass becomes "server:7:pass".
  if (!scope || *scope < 1) return CredentialError::Invalid;
  std::string name = "server:" + std::to_string(*scope);
  switch (kind) {
    case Kind::pass:
      return name + ":pass";
    case Kind::sasl:
      return name + ":sasl";
    case Kind::nickserv:
      return name + ":nickserv";
    case Kind::proxy:
      break;
  }
  return name + ":proxy";
}

Result<SecretBuffer, CredentialError> CredentialVault::read(Kind kind, ProxyScope scope) {
  const std::string name = KIVO_TRY(account(kind, scope));
  return store_.get(service_, name);
}

Result<void, CredentialError> CredentialVault::write(Kind kind, ProxyScope scope, const SecretBuffer& value) {
  const std::string name = KIVO_TRY(account(kind, scope));
  return store_.set(service_, name, value.view());
}

Result<void, CredentialError> CredentialVault::erase(Kind kind, ProxyScope scope) {
  const std::string name = KIVO_TRY(account(kind, scope));
  auto removed = store_.remove(service_, name);
  // A missing entry is the wanted end state, so a delete can be repeated. clear_for_new_id relies
  // on this too, as a new id normally has no entries.
  if (!removed && removed.error() != CredentialError::NotFound) return removed.error();
  return {};
}

// --- Server password --------------------------------------------------------------------------

Result<ServerPassword, CredentialError> CredentialVault::load_server_password(std::int64_t id) {
  const SecretBuffer value = KIVO_TRY(read(Kind::pass, id));
  // from_keyring copies what it keeps, so the result does not refer to `value`, which is erased on
  // return.
  return invalid_unless(ServerPassword::from_keyring(value.view()));
}

Result<void, CredentialError> CredentialVault::save_server_password(std::int64_t id, SecretBuffer password) {
  if (id < 1) return CredentialError::Invalid;  // `password` is erased on the way out
  auto checked = ServerPassword::create(std::move(password));
  if (!checked) return CredentialError::Invalid;
  // The temporary stored value lives until write has returned, then erases itself.
  return write(Kind::pass, id, checked->keyring_value());
}

Result<void, CredentialError> CredentialVault::delete_server_password(std::int64_t id) {
  return erase(Kind::pass, id);
}

// --- SASL PLAIN -------------------------------------------------------------------------------

Result<SaslPlain, CredentialError> CredentialVault::load(std::int64_t id) {
  const SecretBuffer value = KIVO_TRY(read(Kind::sasl, id));
  return invalid_unless(SaslPlain::from_keyring(value.view()));
}

Result<void, CredentialError> CredentialVault::save(std::int64_t id, std::string username, SecretBuffer password) {
  // account() would refuse the id as well; checking it here avoids building a stored value for
  // nothing.
  if (id < 1) return CredentialError::Invalid;
  auto checked = SaslPlain::create(std::move(username), std::move(password));
  if (!checked) return CredentialError::Invalid;
  return write(Kind::sasl, id, checked->keyring_value());
}

Result<void, CredentialError> CredentialVault::remove(std::int64_t id) { return erase(Kind::sasl, id); }

// --- NickServ password ------------------------------------------------------------------------

Result<ServerPassword, CredentialError> CredentialVault::load_nickserv_password(std::int64_t id) {
  const SecretBuffer value = KIVO_TRY(read(Kind::nickserv, id));
  // The NickServ header has to be named here, since from_keyring defaults to the server password's
  // header and would reject the value.
  return invalid_unless(ServerPassword::from_keyring(value.view(), ServerPassword::nickserv_header));
}

Result<void, CredentialError> CredentialVault::save_nickserv_password(std::int64_t id, SecretBuffer password) {
  // Tighter than the 504 bytes create allows: a stored password of 450 bytes still loads but
  // cannot be saved again.
  if (id < 1 || password.size() > max_nickserv_bytes) return CredentialError::Invalid;
  auto checked = ServerPassword::create(std::move(password));
  if (!checked) return CredentialError::Invalid;
  return write(Kind::nickserv, id, checked->keyring_value_with(ServerPassword::nickserv_header));
}

Result<void, CredentialError> CredentialVault::delete_nickserv_password(std::int64_t id) {
  return erase(Kind::nickserv, id);
}

// --- Proxy password ---------------------------------------------------------------------------

Result<ProxyPassword, CredentialError> CredentialVault::load_proxy_password(ProxyScope scope) {
  const SecretBuffer value = KIVO_TRY(read(Kind::proxy, scope));
  return invalid_unless(ProxyPassword::from_keyring(value.view()));
}

// Needs no check of the password, because a ProxyPassword is made only from text that create
// accepted. A bad scope is refused inside write.
Result<void, CredentialError> CredentialVault::save_proxy_password(ProxyScope scope, const ProxyPassword& password) {
  return write(Kind::proxy, scope, password.keyring_value());
}

Result<void, CredentialError> CredentialVault::delete_proxy_password(ProxyScope scope) {
  return erase(Kind::proxy, scope);
}

// --- A new server -----------------------------------------------------------------------------

bool CredentialVault::clear_for_new_id(Kind kind, std::int64_t id) {
  // True covers both a deleted and a missing entry. If the delete fails, the read below decides:
  // an error there still counts as cleared, and only bytes that come back give false.
  if (erase(kind, id)) return true;
  // The delete failed. Unless something is there to read, the service is simply out of reach
  // and the id holds nothing it could hand out now.
  return !read(kind, id).has_value();
}

Result<std::int64_t, servers::StoreError> CredentialVault::add_server(Guarded<servers::ServerStore>& store,
                                                                      const servers::NewServer& server,
                                                                      const servers::ServerDetails* details) {
  const auto unavailable = [] { return servers::StoreError::invalid("The local profile is unavailable."); };
  // The lambda confines the lock to the insert, so the secret service calls further down, which
  // may block, run without holding the store.
  auto added = [&]() -> servers::StoreResult<std::int64_t> {
    auto guard = store.lock();
    if (!guard) return unavailable();
    return details ? (*guard)->add(server, *details) : (*guard)->add(server);
  }();
  if (!added) return added.error();
  const std::int64_t id = *added;

  bool cleared = true;
  // The proxy kind is given the id here, so this touches "server:{id}:proxy" and not the
  // profile-wide "proxy" entry.
  for (const Kind kind : std::array{Kind::pass, Kind::sasl, Kind::nickserv, Kind::proxy}) {
    // The call has to stand left of &&; the other way round, the first failure would short-circuit
    // the remaining deletions.
    cleared = clear_for_new_id(kind, id) && cleared;  // all four are always tried
  }
  if (cleared) return id;

  // A secret of an earlier profile sits under the new id and stays there: the row goes again,
  // and its removal queues the id for the credential clean-up that retries the deletion.
  {
    // The lock was released after the insert and is taken afresh for the removal. If either step
    // fails, its error is returned in place of the credential one.
    auto guard = store.lock();
    if (!guard) return unavailable();
    auto removed = (*guard)->remove(id, false, true);
    if (!removed) return removed.error();
  }
  // The row is gone by now, so the caller gets the reason and no id.
  return servers::StoreError::invalid(display(CredentialError::StoreUnavailable));
}

}  // namespace kivo_core::credentials
