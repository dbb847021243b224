#pragma once
// What the credential vault needs of the desktop secret service: one secret per (service,
// account) pair, read, written and removed as raw bytes. An implementation reports a missing
// entry as NotFound and every other failure as StoreUnavailable; it never looks into a value.
//
// Every call may block on the session bus: callers run them on the blocking-work pool.

#include "base/result.hpp"
#include "base/secret_buffer.hpp"
#include "credentials/credential_error.hpp"

#include <string_view>

namespace kivo_core::credentials {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The stored bytes, in a buffer erased when released.
  [[nodiscard]] virtual Result<SecretBuffer, CredentialError> get(std::string_view service,
                                                                  std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  [[nodiscard]] virtual Result<void, CredentialError> set(std::string_view service, std::string_view account,
                                                          std::string_view secret) = 0;
  // Deletes the entry; NotFound when there is none.
  [[nodiscard]] virtual Result<void, CredentialError> remove(std::string_view service,
                                                             std::string_view account) = 0;
};

}  // namespace kivo_core::credentials
