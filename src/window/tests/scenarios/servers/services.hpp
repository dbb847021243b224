#pragma once
// InspIRCd with Atheme on loopback for the server scenarios, started on first use and stopped after
// the last scenario (after the shared window has quit). Its TLS listener shows a certificate
// signed by the test authority, whose root is a PEM file a person can point the server form at.

#include "core/tests/peers/services_daemons.hpp"

#include <filesystem>

namespace kivo_scenarios {

// Throws ScenarioFailure when the daemons are not installed or do not come up.
peers_test::ServicesDaemons& services();
// The test authority's root certificate, PEM.
[[nodiscard]] std::filesystem::path services_root();

}  // namespace kivo_scenarios
