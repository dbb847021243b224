#pragma once
// A private D-Bus session bus for tests that need one (the secret service, say).

#include <filesystem>
#include <string>

namespace kivo_testing {

// The configuration of a session bus with no service folders, so that nothing is started on
// demand; it listens on a socket in `socket_folder`. Give it to
// `dbus-run-session --config-file=...`.
[[nodiscard]] std::string bare_session_bus_config(const std::filesystem::path& socket_folder);

}  // namespace kivo_testing
