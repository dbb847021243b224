// Where the command bodies come together: each group of commands registers its bodies here.
// A command that no group registers answers "This command is not yet available.".

#include "commands/command_groups.hpp"
#include "dispatch/registry.hpp"

namespace kivo_desktop {

Registry program_registry() {
  Registry registry;
  commands::register_shell_commands(registry);
  commands::register_profile_commands(registry);
  commands::register_conversation_commands(registry);
  commands::register_session_commands(registry);
  commands::register_settings_commands(registry);
  commands::register_feed_commands(registry);
  commands::register_credential_commands(registry);
  commands::register_certificate_commands(registry);
  commands::register_server_commands(registry);
  return registry;
}

}  // namespace kivo_desktop
