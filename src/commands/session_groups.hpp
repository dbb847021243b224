#pragma once
// The three parts of the commands that act on a live session, registered together by
// `register_session_commands` (commands/session_commands.cpp).

namespace kivo_desktop {
class Registry;
}

namespace kivo_desktop::commands {

// send_message ... mark_read (commands/messaging_commands.cpp)
void register_messaging_commands(Registry& registry);
// join_channel ... whois (commands/channel_commands.cpp)
void register_channel_commands(Registry& registry);
// request_channel_list, search_channel_list (commands/channel_list_commands.cpp)
void register_channel_list_commands(Registry& registry);

}  // namespace kivo_desktop::commands
