/*
 * Writes a bus configuration into a private folder, runs dbus-daemon on it and takes the bus
 * address from the daemon's log. The order matters: the configuration must be on disk before the
 * daemon starts, and the address can be cut out of the log after it has been printed.
 */
#include "testing/session_bus.hpp"

#include <fstream>
#include <stdexcept>

namespace kivo_testing {

std::string bare_session_bus_config(const std::filesystem::path& socket_folder) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + socket_folder.string() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

PrivateSessionBus::PrivateSessionBus() {
  const auto program = find_program("dbus-daemon");
  if (!program) throw std::runtime_error("dbus-daemon is not installed");
  const auto config = folder_.path() / "bus.conf";
  std::ofstream(config) << bare_session_bus_config(folder_.path());
  daemon_ = Daemon::start({"dbus-daemon", {*program, "--config-file=" + config.string(), "--nofork", "--print-address"},
                           folder_.path(), folder_.file("bus.log")});
  if (!daemon_->wait_for_log(",guid=")) throw std::runtime_error("the session bus did not start: " + daemon_->describe());
  const std::string log = daemon_->log();
  const auto start = log.find("unix:");
  // The address runs from "unix:" to the end of its line; with no newline yet, substr stops at the
  // end of the log.
  address_ = log.substr(start, log.find('\n', start) - start);
}

}  // namespace kivo_testing
