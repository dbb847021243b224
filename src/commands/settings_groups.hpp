#pragma once
// The three parts of the rules, ignores and settings commands, registered together by
// `register_settings_commands` (commands/settings_commands.cpp).

namespace kivo_desktop {
class Registry;
}

namespace kivo_desktop::commands {

// list_ignores, add_ignore, remove_ignore (commands/ignore_commands.cpp)
void register_ignore_commands(Registry& registry);
// mention_rules ... clear_monitor: the rules and the two feeds (commands/rules_commands.cpp)
void register_rules_commands(Registry& registry);
// proxy_settings, set_proxy_settings, general_settings, set_general_settings
// (commands/profile_settings_commands.cpp)
void register_profile_settings_commands(Registry& registry);

}  // namespace kivo_desktop::commands
