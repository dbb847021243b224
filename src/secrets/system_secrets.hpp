#pragma once
// `SystemSecrets`: the credential vault's secrets kept in the desktop Secret Service on the
// session bus. One item per (service, account), found by exactly the two attributes "service"
// and "username"; the value is stored and returned as raw bytes, never looked into. A missing
// item is NotFound; every other failure (several items answering to one pair included) is
// StoreUnavailable, and nothing is retried.
//
// The first call in the process connects to the Secret Service once for the whole process; when
// that fails, every later call answers StoreUnavailable without trying again. Every call blocks
// on the bus: run it on the blocking-work pool.

#include "credentials/secret_store.hpp"

namespace kivo_desktop {

class SystemSecrets final : public kivo_core::credentials::SecretStore {
 public:
  [[nodiscard]] kivo_core::Result<kivo_core::SecretBuffer, kivo_core::credentials::CredentialError> get(
      std::string_view service, std::string_view account) override;
  [[nodiscard]] kivo_core::Result<void, kivo_core::credentials::CredentialError> set(
      std::string_view service, std::string_view account, std::string_view secret) override;
  [[nodiscard]] kivo_core::Result<void, kivo_core::credentials::CredentialError> remove(
      std::string_view service, std::string_view account) override;
};

}  // namespace kivo_desktop
