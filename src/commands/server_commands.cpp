// The commands on saved servers and their connections: the server list, adding and removing
// servers, connecting and disconnecting, and the networks of bouncers.

#include "commands/command_groups.hpp"
#include "commands/server_groups.hpp"

namespace kivo_desktop::commands {

void register_server_commands(Registry& registry) {
  register_server_list_commands(registry);
  register_server_addition_commands(registry);
  register_connection_commands(registry);
  register_network_commands(registry);
}

}  // namespace kivo_desktop::commands
