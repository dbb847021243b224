#pragma once
// The secret reads of a connect, over the credential vault. Each call blocks on the secret
// service: run it on the blocking-work pool. A missing secret is told apart from every other
// failure, since a connect treats them differently.

#include "base/result.hpp"
#include "credentials/proxy_password.hpp"
#include "credentials/sasl_plain.hpp"
#include "credentials/server_password.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kivo_desktop {

struct App;

struct CredentialReadError {
  bool not_found = false;
  std::string text;  // the vault's sentence
};

template <class T>
using CredentialRead = kivo_core::Result<T, CredentialReadError>;

// What the blocking reads need, copied out of the shared state so that a read owns it.
class SavedCredentials {
 public:
  explicit SavedCredentials(App& app);

  [[nodiscard]] CredentialRead<kivo_core::ServerPassword> server_password(std::int64_t id) const;
  [[nodiscard]] CredentialRead<kivo_core::SaslPlain> sasl(std::int64_t id) const;
  [[nodiscard]] CredentialRead<kivo_core::ServerPassword> nickserv_password(std::int64_t id) const;
  // `scope`: a server's own proxy password, or none for the profile-wide one.
  [[nodiscard]] CredentialRead<kivo_core::ProxyPassword> proxy_password(std::optional<std::int64_t> scope) const;

 private:
  struct Source;
  std::shared_ptr<const Source> source_;
};

}  // namespace kivo_desktop
