#pragma once
// The groups of command bodies. Each group registers its commands' bodies by name; the groups
// are called from dispatch/bodies.cpp. A command no group registers answers "This command is
// not yet available.".

namespace kivo_desktop {

class Registry;

namespace commands {

// about, quit_app (commands/shell_commands.cpp)
void register_shell_commands(Registry& registry);
// profile_needs_upgrade, upgrade_profile, default_nickname (commands/profile_commands.cpp)
void register_profile_commands(Registry& registry);
// list_buffers ... delete_backups: conversations, history and backups
void register_conversation_commands(Registry& registry);
// send_message ... search_channel_list: lines on a live session (commands/session_commands.cpp)
void register_session_commands(Registry& registry);
// list_ignores ... set_general_settings: ignores, rules, feeds and settings
// (commands/settings_commands.cpp)
void register_settings_commands(Registry& registry);
// subscribe_server, next_events, unsubscribe (commands/feed_commands.cpp)
void register_feed_commands(Registry& registry);
// saved_sign_in, the saves and deletes of secrets, pending_credential_cleanup
// (commands/credential_commands.cpp)
void register_credential_commands(Registry& registry);
// save_client_certificate, load_trusted_roots, clear_client_certificate, trust_certificate
// (commands/certificate_commands.cpp)
void register_certificate_commands(Registry& registry);
// list_servers ... delete_network: saved servers, connections and bouncer networks
void register_server_commands(Registry& registry);

}  // namespace commands
}  // namespace kivo_desktop
