// The commands on the profile itself: whether it waits for an upgrade, the upgrade, and the
// nickname proposed for a new server.

#include "commands/command_groups.hpp"
#include "dispatch/registry.hpp"
#include "profile/os_account.hpp"
#include "profile/upgrade.hpp"
#include "servers/records/seeding.hpp"
#include "state/app.hpp"

namespace kivo_desktop::commands {

namespace {

Answer profile_needs_upgrade(Args&, App& app) {
  auto pending = kivo_desktop::profile_needs_upgrade(*app.profile);
  if (!pending) return pending.error();
  return answer_bool(*pending);
}

Answer upgrade_profile(Args&, App& app) {
  auto upgraded = kivo_desktop::upgrade_profile(*app.profile);
  if (!upgraded) return upgraded.error();
  return answer_null();
}

Answer default_nickname(Args&, App&) {
  const auto account = os_account();
  if (!account) return answer_null();
  return answer_optional_text(kivo_core::servers::default_nickname(*account));
}

}  // namespace

void register_profile_commands(Registry& registry) {
  registry.sync("profile_needs_upgrade", profile_needs_upgrade);
  registry.sync("upgrade_profile", upgrade_profile);
  registry.sync("default_nickname", default_nickname);
}

}  // namespace kivo_desktop::commands
