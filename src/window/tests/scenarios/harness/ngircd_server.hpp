#pragma once
// ngIRCd on loopback for one scenario, from the peers' config, on a plain port and without a
// server password; it stops with the object. It does not echo messages, and it shows user names
// with the "~" of an unchecked ident.
//
//   NgircdServer ngircd;
//   ChatClient bob(ngircd.port(), "bob");

#include "testing/daemon.hpp"
#include "testing/test_ca.hpp"

#include <cstdint>
#include <memory>

namespace kivo_scenarios {

class NgircdServer {
 public:
  // Throws ScenarioFailure when the program is not installed or does not come up.
  NgircdServer();
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  kivo_testing::RunFolder run_;
  kivo_testing::TestCa ca_;
  std::uint16_t port_ = 0;
  std::unique_ptr<kivo_testing::Daemon> daemon_;
};

}  // namespace kivo_scenarios
