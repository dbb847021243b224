#pragma once
// The shell's handle of the one user profile: where its database lives, the secret-service name
// of its credentials, the lock that serialises secret writes, the live general settings and the
// slot holding the open store (empty while the database waits for its schema upgrade).
//
// Lock order: the slot lock is held only to read or fill the slot and is released before the
// store lock is taken (`upgrade_profile` alone holds it throughout); the secrets lock is taken
// before the store lock.

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "general/shared_general.hpp"
#include "profile/shared_store.hpp"
#include "servers/records/server.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kivo_desktop {

// Held by the blocking tasks that write secrets; shared so that a task keeps it alive.
using SecretsLock = std::shared_ptr<kivo_core::Guarded<std::monostate>>;
using StoreSlot = kivo_core::Guarded<std::optional<SharedStore>>;

class Profile {
 public:
  // `store`: the open store, or none while an upgrade is pending.
  Profile(std::filesystem::path database_path, std::string service_name, kivo_core::SharedGeneral live_settings,
          std::optional<SharedStore> store);
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  [[nodiscard]] const std::filesystem::path& database_path() const { return database_path_; }
  [[nodiscard]] const std::string& service_name() const { return service_name_; }
  [[nodiscard]] const SecretsLock& secrets_lock() const { return secrets_lock_; }
  [[nodiscard]] kivo_core::SharedGeneral& live_settings() { return live_settings_; }
  [[nodiscard]] StoreSlot& store_slot() { return store_slot_; }

  // A new shared reference to the open store, or "The local profile is unavailable." (slot lock
  // poisoned) or "The local profile needs an upgrade." (slot empty). The slot lock is released
  // before it returns; the caller locks the store itself.
  [[nodiscard]] kivo_core::Result<SharedStore, kivo_core::TextError> store();

  // A copy of the saved server or bouncer network with that id, or "Server not found."; the
  // errors of `store()`, a poisoned store lock and the store's own texts pass through.
  [[nodiscard]] kivo_core::Result<kivo_core::servers::Server, kivo_core::TextError> server(std::int64_t id);

 private:
  std::filesystem::path database_path_;
  std::string service_name_;
  SecretsLock secrets_lock_;
  kivo_core::SharedGeneral live_settings_;
  StoreSlot store_slot_;
};

}  // namespace kivo_desktop
