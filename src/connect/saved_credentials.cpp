/*
 * Each read hands a small lambda to `with_vault`, which first checks that there is a secret store
 * and a usable service name, then builds a vault for that one call and runs the lambda on it. The
 * outcome leaves through `told`, which turns the vault's error into a not-found flag and a
 * sentence. The service name and the store handle sit in one constant `Source`, shared by copies
 * of the object.
 */
#include "connect/saved_credentials.hpp"

#include "credentials/vault.hpp"
#include "state/app.hpp"

#include <utility>

namespace kivo_desktop {

namespace {

using kivo_core::credentials::CredentialError;
using kivo_core::credentials::CredentialVault;

template <class T>
CredentialRead<T> told(kivo_core::Result<T, CredentialError> read) {
  if (read) return std::move(*read);
  return CredentialReadError{read.error() == CredentialError::NotFound, kivo_core::credentials::display(read.error())};
}

}  // namespace

struct SavedCredentials::Source {
  std::string service;
  std::shared_ptr<kivo_core::credentials::SecretStore> secrets;

  template <class T, class Read>
  CredentialRead<T> with_vault(Read read) const {
    // Reported as unavailable and not as NotFound, so `not_found` stays false and an absent store
    // is not taken for a secret that was never saved.
    if (!secrets) return told<T>(CredentialError::StoreUnavailable);
    // No entry can be stored under a service name the secret service cannot take.
    if (service.empty() || service.find('\0') != std::string::npos) return told<T>(CredentialError::Invalid);
    CredentialVault vault(service, *secrets);
    return told<T>(read(vault));
  }
};

// The only use of `app`: later reads work from these copies.
SavedCredentials::SavedCredentials(App& app)
    : source_(std::make_shared<const Source>(Source{app.profile->service_name(), app.secrets})) {}

CredentialRead<kivo_core::ServerPassword> SavedCredentials::server_password(std::int64_t id) const {
  return source_->with_vault<kivo_core::ServerPassword>([id](CredentialVault& v) { return v.load_server_password(id); });
}

CredentialRead<kivo_core::SaslPlain> SavedCredentials::sasl(std::int64_t id) const {
  return source_->with_vault<kivo_core::SaslPlain>([id](CredentialVault& v) { return v.load(id); });
}

CredentialRead<kivo_core::ServerPassword> SavedCredentials::nickserv_password(std::int64_t id) const {
  return source_->with_vault<kivo_core::ServerPassword>(
      [id](CredentialVault& v) { return v.load_nickserv_password(id); });
}

CredentialRead<kivo_core::ProxyPassword> SavedCredentials::proxy_password(std::optional<std::int64_t> scope) const {
  return source_->with_vault<kivo_core::ProxyPassword>(
      [scope](CredentialVault& v) { return v.load_proxy_password(scope); });
}

}  // namespace kivo_desktop
