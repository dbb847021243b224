// The seventeen commands that send on a server's live session: messages and other lines,
// channel and user actions, and the channel list.

#include "commands/command_groups.hpp"
#include "commands/session_groups.hpp"

namespace kivo_desktop::commands {

void register_session_commands(Registry& registry) {
  register_messaging_commands(registry);
  register_channel_commands(registry);
  register_channel_list_commands(registry);
}

}  // namespace kivo_desktop::commands
