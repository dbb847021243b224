#pragma once
// ZNC on loopback for one scenario, in front of the scenario's InspIRCd (core/tests/peers/
// znc_bouncer.hpp): a TLS listener whose certificate the test authority signed, one user with one
// network on the server; it stops with the object. A person connects with the server password
// `login()` and trusts the authority's root `trusted_root()` in the server form.
//
//   ZncServer znc(irc().port());
//   add_server(page(), {"Bouncer", "127.0.0.1", znc.port(), ZncServer::nickname(), true, znc.trusted_root()});

#include "core/tests/peers/znc_bouncer.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kivo_scenarios {

class ZncServer {
 public:
  // Throws ScenarioFailure when the program is not installed or does not come up.
  explicit ZncServer(std::uint16_t irc_port);
  [[nodiscard]] std::uint16_t port() const { return bouncer_.port; }
  [[nodiscard]] std::filesystem::path trusted_root() const { return bouncer_.ca.root().certificate_path; }
  // The nickname its user goes by on the server, and the channel it keeps joined there.
  [[nodiscard]] static std::string nickname() { return peers_test::ZncBouncer::nickname; }
  [[nodiscard]] static std::string channel() { return peers_test::ZncBouncer::channel; }
  [[nodiscard]] static std::string login() { return peers_test::ZncBouncer::login; }

 private:
  peers_test::ZncBouncer bouncer_;
};

}  // namespace kivo_scenarios
