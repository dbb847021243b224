/*
 * Saves, deletes and looks up servers' secrets through a vault built anew for each call. Saves go
 * through `save_under_lock`, which holds the secrets lock over the liveness check and the write
 * and turns errors into sentences. Deletes and look-ups go straight to `with_vault` and hand on
 * the vault's error code. The clean-up of removed servers builds its vault itself and keeps one
 * for the whole list, under the same lock as the saves.
 */
#include "tasks/credential_tasks.hpp"

#include "credentials/vault.hpp"
#include "profile/is_active.hpp"
#include "profile/sentences.hpp"

#include <utility>

namespace kivo_desktop {

using kivo_core::Result;
using kivo_core::SecretBuffer;
using kivo_core::TextError;
using kivo_core::credentials::CredentialError;
using kivo_core::credentials::CredentialVault;

namespace {

constexpr std::string_view credential_store_unavailable = "The system credential store is unavailable.";

// `find` searches the full length of the string, so a name such as "a", NUL, "b" is refused and
// not taken for "a".
bool usable_service(const std::string& service) {
  return !service.empty() && service.find('\0') == std::string::npos;
}

TextError text_of(CredentialError error) { return TextError::of(display(error)); }

// Runs `call(vault)` when the service name is usable and a secret service is there.
template <class Call>
auto with_vault(const SecretAccess& access, Call&& call) -> decltype(call(std::declval<CredentialVault&>())) {
  // The name is checked first: a bad name without a secret service answers `Invalid`, not
  // `StoreUnavailable`. The vault below lives only for this call, so `call` must not keep a
  // reference to it.
  if (!usable_service(access.service)) return CredentialError::Invalid;
  if (!access.secrets) return CredentialError::StoreUnavailable;
  CredentialVault vault(access.service, *access.secrets);
  return call(vault);
}

// The frame of every save: secrets lock, liveness, service name, the write. `write` owns the
// secret, which is erased when it goes, on every way out.
template <class Write>
Result<void, TextError> save_under_lock(const SecretWrites& writes, std::optional<std::int64_t> live_id,
                                        Write write) {
  // Held until the return. The clean-up takes the same lock, so it cannot run between the liveness
  // check and the write, which would leave a removed server's secret behind.
  auto held = writes.lock->lock();
  if (!held) return TextError::of(std::string(credential_store_unavailable));
  // With an id but no store, the server counts as not found; without an id, the store is not
  // looked at.
  if (live_id && !(writes.store && is_active(*writes.store, *live_id)))
    return TextError::of(std::string(server_not_found));
  auto saved = with_vault(writes.access, write);
  if (!saved) return text_of(saved.error());
  return {};
}

}  // namespace

Result<void, TextError> save_server_password_task(SecretWrites writes, std::int64_t id, SecretBuffer password) {
  return save_under_lock(writes, id, [&](CredentialVault& vault) {
    // The password is moved out of the task's parameter, so this may run only once;
    // `save_under_lock` calls it at most once.
    return vault.save_server_password(id, std::move(password));
  });
}

Result<void, TextError> save_nickserv_password_task(SecretWrites writes, std::int64_t id, SecretBuffer password) {
  return save_under_lock(writes, id, [&](CredentialVault& vault) {
    return vault.save_nickserv_password(id, std::move(password));
  });
}

Result<void, TextError> save_sasl_credentials_task(SecretWrites writes, std::int64_t id, std::string username,
                                                   SecretBuffer password) {
  return save_under_lock(writes, id, [&](CredentialVault& vault) {
    return vault.save(id, std::move(username), std::move(password));
  });
}

Result<void, TextError> save_proxy_password_task(SecretWrites writes, std::optional<std::int64_t> scope,
                                                 kivo_core::ProxyPassword password) {
  // The scope also serves as the id to check: 7 must be a stored server, while none goes straight
  // on to the vault.
  return save_under_lock(writes, scope, [&](CredentialVault& vault) {
    return vault.save_proxy_password(scope, password);
  });
}

Result<void, CredentialError> delete_server_password_task(SecretAccess access, std::int64_t id) {
  return with_vault(access, [&](CredentialVault& vault) { return vault.delete_server_password(id); });
}

Result<void, CredentialError> delete_nickserv_password_task(SecretAccess access, std::int64_t id) {
  return with_vault(access, [&](CredentialVault& vault) { return vault.delete_nickserv_password(id); });
}

Result<void, CredentialError> delete_sasl_credentials_task(SecretAccess access, std::int64_t id) {
  return with_vault(access, [&](CredentialVault& vault) { return vault.remove(id); });
}

Result<void, CredentialError> delete_proxy_password_task(SecretAccess access, std::optional<std::int64_t> scope) {
  return with_vault(access, [&](CredentialVault& vault) { return vault.delete_proxy_password(scope); });
}

Result<SavedSecrets, CredentialError> saved_secrets(SecretAccess access, std::int64_t id) {
  return with_vault(access, [&](CredentialVault& vault) -> Result<SavedSecrets, CredentialError> {
    // Reduces a load to whether it found something. With no SASL entry and a stored server
    // password the answer is false and true; if the first load fails in another way, the second is
    // not tried.
    const auto saved = [](auto loaded) -> Result<bool, CredentialError> {
      if (loaded) return true;
      if (loaded.error() == CredentialError::NotFound) return false;
      return loaded.error();
    };
    SavedSecrets out;
    out.sasl = KIVO_TRY(saved(vault.load(id)));
    out.server_password = KIVO_TRY(saved(vault.load_server_password(id)));
    return out;
  });
}

std::size_t purge_saved_credentials(const std::vector<std::int64_t>& ids, SecretWrites writes) {
  if (ids.empty()) return 0;
  auto held = writes.lock->lock();
  // Nothing has been deleted at this point, so the whole list counts as failed.
  if (!held || !usable_service(writes.access.service) || !writes.access.secrets) return ids.size();
  CredentialVault vault(writes.access.service, *writes.access.secrets);
  std::size_t failures = 0;
  for (const std::int64_t id : ids) {
    bool deleted = true;
    // The call stands left of `&&`, so it runs even when `deleted` is already false; swapped
    // round, one failure would skip the deletes after it.
    deleted = vault.delete_server_password(id).has_value() && deleted;
    deleted = vault.remove(id).has_value() && deleted;
    deleted = vault.delete_nickserv_password(id).has_value() && deleted;
    deleted = vault.delete_proxy_password(id).has_value() && deleted;
    if (deleted && writes.store) {
      // Locked anew for each id and released at the end of this block, so the next id's
      // secret-service calls do not hold up the store.
      auto store = writes.store->lock();
      deleted = store && (*store)->credential_cleanup_done(id).has_value();
    } else {
      deleted = false;
    }
    // An id counts once however many of its steps failed: for 4 and 9, with two failed deletes on
    // 9, the answer is 1.
    if (!deleted) ++failures;
  }
  return failures;
}

}  // namespace kivo_desktop
