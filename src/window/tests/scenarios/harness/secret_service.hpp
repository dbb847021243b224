#pragma once
// What the program left in the secret service of the binary's private bus, looked at and changed
// with secret-tool, the way a person would with their keyring.

#include "testing/session_bus.hpp"

#include <memory>
#include <string>

namespace kivo_scenarios {

// Whether the keyring holds an entry whose account ("username" attribute) is `account`,
// e.g. "server:3:sasl".
[[nodiscard]] bool keyring_holds(const std::string& account);
// Deletes every entry whose account is `account`, as a person clearing it in their keyring.
void keyring_forget(const std::string& account);

// A session bus of its own with no secret service on it and nothing to start one: what a
// program finds on a desktop whose keyring is missing. Stopped when the object goes.
class BusWithoutKeyring {
 public:
  BusWithoutKeyring();
  // Its address, for DBUS_SESSION_BUS_ADDRESS.
  [[nodiscard]] const std::string& address() const { return bus_->address(); }

 private:
  std::unique_ptr<kivo_testing::PrivateSessionBus> bus_;
};

}  // namespace kivo_scenarios
