#pragma once
// The parts of the server and connection commands, registered together by
// `register_server_commands` (commands/server_commands.cpp).

namespace kivo_desktop {
class Registry;
}

namespace kivo_desktop::commands {

// list_servers, list_archived_servers, update_server, delete_archived_server, set_network_connect
// (commands/server_list_commands.cpp)
void register_server_list_commands(Registry& registry);
// add_server, remove_server, retry_credential_cleanup (commands/server_addition_commands.cpp)
void register_server_addition_commands(Registry& registry);
// connect_server, connect_network, autoconnect, disconnect_server (commands/connection_commands.cpp)
void register_connection_commands(Registry& registry);
// add_network, change_network, delete_network (commands/network_commands.cpp)
void register_network_commands(Registry& registry);

}  // namespace kivo_desktop::commands
