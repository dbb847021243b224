#pragma once
// The blocking tasks of the credential commands and of server removal. Each runs once on the
// blocking-work pool, builds its own `CredentialVault` over the secret service from a copy of
// the profile's service name, and answers a value or a sentence. A service name that is empty or
// holds a NUL byte is treated as the vault's invalid answer. A missing secret service (none set
// in the App) answers as an unreachable one.
//
// Locks: the save tasks and the clean-up take the profile's secrets lock first and hold it to
// the end; inside it they take the store lock only briefly (the liveness check, the clean-up
// mark), never across a secret-service call. Deletes and reads take no lock.
//
// Every secret handed to a task is erased when the task returns, on every way out.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "credentials/credential_error.hpp"
#include "credentials/proxy_password.hpp"
#include "credentials/secret_store.hpp"
#include "profile/profile.hpp"
#include "profile/shared_store.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo_desktop {

using SharedSecrets = std::shared_ptr<kivo_core::credentials::SecretStore>;

// What every task that reaches the secret service gets: a copy of the service name and the
// secret service itself.
struct SecretAccess {
  std::string service;
  SharedSecrets secrets;
};

// What the save tasks and the clean-up get besides: the secrets lock and the store handle.
struct SecretWrites {
  SecretAccess access;
  SecretsLock lock;
  SharedStore store;
};

// Saves, in order: the secrets lock (poisoned: "The system credential store is unavailable."),
// the server still stored ("Server not found."), the service name, the vault's save (its
// `CredentialError` sentence).
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> save_server_password_task(
    SecretWrites writes, std::int64_t id, kivo_core::SecretBuffer password);
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> save_nickserv_password_task(
    SecretWrites writes, std::int64_t id, kivo_core::SecretBuffer password);
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> save_sasl_credentials_task(
    SecretWrites writes, std::int64_t id, std::string username, kivo_core::SecretBuffer password);
// The liveness check runs only for a server scope; none is the profile-wide entry.
[[nodiscard]] kivo_core::Result<void, kivo_core::TextError> save_proxy_password_task(
    SecretWrites writes, std::optional<std::int64_t> scope, kivo_core::ProxyPassword password);

// Deletes: the service name, then the vault's delete; a secret that is not stored counts as
// deleted.
[[nodiscard]] kivo_core::Result<void, kivo_core::credentials::CredentialError> delete_server_password_task(
    SecretAccess access, std::int64_t id);
[[nodiscard]] kivo_core::Result<void, kivo_core::credentials::CredentialError> delete_nickserv_password_task(
    SecretAccess access, std::int64_t id);
[[nodiscard]] kivo_core::Result<void, kivo_core::credentials::CredentialError> delete_sasl_credentials_task(
    SecretAccess access, std::int64_t id);
[[nodiscard]] kivo_core::Result<void, kivo_core::credentials::CredentialError> delete_proxy_password_task(
    SecretAccess access, std::optional<std::int64_t> scope);

// Which sign-in secrets are saved under a credential id: SASL credentials and a server
// password. Not found counts as not saved; any other failure is the answer. No lock.
struct SavedSecrets {
  bool sasl = false;
  bool server_password = false;
};
[[nodiscard]] kivo_core::Result<SavedSecrets, kivo_core::credentials::CredentialError> saved_secrets(
    SecretAccess access, std::int64_t id);

// The clean-up of removed servers' secrets: per id, in order, the server password, the SASL
// credentials, the NickServ password and the server's own proxy password, all four always tried
// (a missing one counts as deleted); only when all four went is the id's clean-up mark cleared.
// Answers how many ids failed. A poisoned secrets lock or a bad service name fails every id
// and deletes nothing; an empty list answers 0 without asking the secret service.
[[nodiscard]] std::size_t purge_saved_credentials(const std::vector<std::int64_t>& ids, SecretWrites writes);

}  // namespace kivo_desktop
