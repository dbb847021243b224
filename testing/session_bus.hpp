#pragma once
// A private D-Bus session bus for tests that need one (the secret service, say).

#include "testing/daemon.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace kivo_testing {

// The configuration of a session bus with no service folders, so that nothing is started on
// demand; it listens on a socket in `socket_folder`. Give it to
// `dbus-run-session --config-file=...`.
[[nodiscard]] std::string bare_session_bus_config(const std::filesystem::path& socket_folder);

// A session bus of its own (dbus-daemon on the configuration above), stopped when the object
// goes. Throws std::runtime_error when dbus-daemon is not installed or does not start.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  // Its address, for DBUS_SESSION_BUS_ADDRESS.
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  RunFolder folder_;
  std::unique_ptr<Daemon> daemon_;
  std::string address_;
};

}  // namespace kivo_testing
