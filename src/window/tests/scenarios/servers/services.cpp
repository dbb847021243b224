#include "services.hpp"

#include "../harness/webdriver_session.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kivo_scenarios {
namespace {

std::unique_ptr<peers_test::ServicesDaemons>& slot() {
  static std::unique_ptr<peers_test::ServicesDaemons> daemons;
  return daemons;
}

// Registered before the binary's own environment, so torn down after it: the window quits
// before its servers go.
class ServicesEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { slot().reset(); }
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new ServicesEnvironment);

}  // namespace

peers_test::ServicesDaemons& services() {
  auto& daemons = slot();
  if (daemons) return *daemons;
  for (const char* program : {"inspircd", "atheme-services"})
    if (!kivo_testing::find_program(program))
      throw ScenarioFailure(std::string(program) + " is not installed; this scenario needs it");
  auto started = std::make_unique<peers_test::ServicesDaemons>();
  // Signed by the authority rather than by itself: trusting the authority's root is enough.
  started->server = started->ca.issue({"irc-test", {"localhost", "127.0.0.1"}});
  if (const std::string failure = started->start(); !failure.empty()) throw ScenarioFailure(failure);
  daemons = std::move(started);
  return *daemons;
}

std::filesystem::path services_root() { return services().ca.root().certificate_path; }

}  // namespace kivo_scenarios
