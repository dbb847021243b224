// The fifteen commands on what the user sets up once: ignores, mention and monitor rules with
// their feeds, the profile-wide proxy and the general settings.

#include "commands/command_groups.hpp"
#include "commands/settings_groups.hpp"

namespace kivo_desktop::commands {

void register_settings_commands(Registry& registry) {
  register_ignore_commands(registry);
  register_rules_commands(registry);
  register_profile_settings_commands(registry);
}

}  // namespace kivo_desktop::commands
