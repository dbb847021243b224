#include "znc_server.hpp"

#include "webdriver_session.hpp"

#include <pwd.h>

namespace kivo_scenarios {

ZncServer::ZncServer(std::uint16_t irc_port) {
  if (!kivo_testing::find_program("znc")) throw ScenarioFailure("znc is not installed; this scenario needs it");
  if (kivo_testing::running_as_root() && ::getpwnam("_znc") == nullptr)
    throw ScenarioFailure("there is no \"_znc\" user to run ZNC as (it refuses root)");
  // Signed by the authority rather than by itself: trusting the authority's root is enough.
  bouncer_.server = bouncer_.ca.leaf("127.0.0.1");
  if (const std::string failure = bouncer_.start(irc_port); !failure.empty()) throw ScenarioFailure(failure);
}

}  // namespace kivo_scenarios
