#pragma once
// A real IRC server on loopback for the scenarios: InspIRCd with the IRCv3 modules of the
// package (testing/peers/inspircd-channels.conf.in), started once for the binary on a free port.

#include "testing/daemon.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace kivo_scenarios {

class IrcServer {
 public:
  // The binary's server, started on first use. Throws ScenarioFailure when it does not come up;
  // `available()` tells first whether the program is installed at all.
  static IrcServer& shared();
  static void end_shared();
  [[nodiscard]] static bool available();

  IrcServer();
  [[nodiscard]] std::uint16_t port() const { return daemon_->port(); }
  // What the server wrote to its log, for failure messages.
  [[nodiscard]] std::string describe() const { return daemon_->describe(); }

 private:
  kivo_testing::RunFolder run_;
  std::unique_ptr<kivo_testing::Daemon> daemon_;
};

}  // namespace kivo_scenarios
