/*
 * A map keyed by service and account holds the secrets. The store operations get, set and remove
 * first pass through refused(), which logs the call and decides whether it fails; plant(), value()
 * and accounts() go straight to the map. One mutex guards the map, the log and the failure
 * settings, and every public method takes it.
 */
#include "testing/memory_secrets.hpp"

namespace kivo_testing {

using kivo_core::SecretBuffer;
using kivo_core::credentials::CredentialError;

// The caller must hold mutex_, which is not recursive, so locking again here is no option. Logging
// comes first, so refused calls appear in calls() too. After fail(Op::set, "a"), setting "a" is
// refused under any service, while getting it still works.
bool MemorySecrets::refused(Op op, std::string_view service, std::string_view account) {
  calls_.push_back({op, std::string(service), std::string(account)});
  return unavailable_ || failing_.count({op, std::string(account)}) > 0;
}

kivo_core::Result<SecretBuffer, CredentialError> MemorySecrets::get(std::string_view service,
                                                                     std::string_view account) {
  std::lock_guard lock(mutex_);
  if (refused(Op::get, service, account)) return CredentialError::StoreUnavailable;
  auto found = values_.find({std::string(service), std::string(account)});
  if (found == values_.end()) return CredentialError::NotFound;
  // The caller gets a buffer of its own, and the stored one stays for later reads.
  return found->second.clone();
}

kivo_core::Result<void, CredentialError> MemorySecrets::set(std::string_view service, std::string_view account,
                                                            std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (refused(Op::set, service, account)) return CredentialError::StoreUnavailable;
  // An existing secret is replaced; a plain insert would keep the old one.
  values_.insert_or_assign({std::string(service), std::string(account)}, SecretBuffer(secret));
  return {};
}

kivo_core::Result<void, CredentialError> MemorySecrets::remove(std::string_view service,
                                                               std::string_view account) {
  std::lock_guard lock(mutex_);
  if (refused(Op::remove, service, account)) return CredentialError::StoreUnavailable;
  // erase() answers how many entries went, so a second remove of the same key is NotFound.
  if (values_.erase({std::string(service), std::string(account)}) == 0) return CredentialError::NotFound;
  return {};
}

void MemorySecrets::set_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

void MemorySecrets::fail(Op op, std::string account) {
  std::lock_guard lock(mutex_);
  // These entries add up and are separate from unavailable_: set_unavailable(false) does not lift
  // them.
  failing_.insert({op, std::move(account)});
}

void MemorySecrets::plant(std::string_view service, std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign({std::string(service), std::string(account)}, SecretBuffer(value));
}

std::optional<std::string> MemorySecrets::value(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find({std::string(service), std::string(account)});
  if (found == values_.end()) return std::nullopt;
  return std::string(found->second.view());
}

std::vector<std::string> MemorySecrets::accounts(std::string_view service) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The map orders by service, then account, so the matches come out sorted without further work.
  for (const auto& [key, value] : values_)
    if (key.first == service) out.push_back(key.second);
  return out;
}

std::vector<MemorySecrets::Call> MemorySecrets::calls() const {
  std::lock_guard lock(mutex_);
  // A copy, so the result stays unchanged when other threads log more calls.
  return calls_;
}

void MemorySecrets::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Prints a call as "set(service, account)"; the secret is not part of a Call and can't show up
// here.
std::ostream& operator<<(std::ostream& os, const MemorySecrets::Call& call) {
  const char* op = call.op == MemorySecrets::Op::get ? "get" : call.op == MemorySecrets::Op::set ? "set" : "remove";
  return os << op << "(" << call.service << ", " << call.account << ")";
}

}  // namespace kivo_testing
