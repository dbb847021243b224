#pragma once
// A secret service in memory for tests: the `SecretStore` the vault and the credential commands
// run over when no desktop secret service should be touched. It records every call in order and
// can be told to fail: all calls (the service is out of reach), or one operation on one account.
// Values are kept in self-erasing buffers, so erasure checks see them erased too. Thread-safe.

#include "credentials/secret_store.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo_testing {

class MemorySecrets : public kivo_core::credentials::SecretStore {
 public:
  enum class Op : std::uint8_t { get, set, remove };

  struct Call {
    Op op;
    std::string service;
    std::string account;
    friend bool operator==(const Call&, const Call&) = default;
  };

  [[nodiscard]] kivo_core::Result<kivo_core::SecretBuffer, kivo_core::credentials::CredentialError> get(
      std::string_view service, std::string_view account) override;
  [[nodiscard]] kivo_core::Result<void, kivo_core::credentials::CredentialError> set(
      std::string_view service, std::string_view account, std::string_view secret) override;
  [[nodiscard]] kivo_core::Result<void, kivo_core::credentials::CredentialError> remove(
      std::string_view service, std::string_view account) override;

  // Every later call answers StoreUnavailable (true), or works again (false).
  void set_unavailable(bool unavailable);
  // Every later `op` on `account` (any service) answers StoreUnavailable.
  void fail(Op op, std::string account);

  // Writes a value directly, as an earlier program or profile might have left it; not logged.
  void plant(std::string_view service, std::string_view account, std::string_view value);
  // The stored value, or none; not logged.
  [[nodiscard]] std::optional<std::string> value(std::string_view service, std::string_view account) const;
  // The accounts holding a value under `service`, sorted.
  [[nodiscard]] std::vector<std::string> accounts(std::string_view service) const;

  [[nodiscard]] std::vector<Call> calls() const;
  void clear_calls();

 private:
  using Key = std::pair<std::string, std::string>;
  [[nodiscard]] bool refused(Op op, std::string_view service, std::string_view account);

  mutable std::mutex mutex_;
  std::map<Key, kivo_core::SecretBuffer> values_;
  std::vector<Call> calls_;
  bool unavailable_ = false;
  std::set<std::pair<Op, std::string>> failing_;
};

std::ostream& operator<<(std::ostream& os, const MemorySecrets::Call& call);

}  // namespace kivo_testing
