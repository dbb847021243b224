// The twelve commands on conversation data: conversations, history, drafts, the history
// settings, clearing, and the backup copies beside the profile database.

#include "commands/command_groups.hpp"
#include "commands/conversation_groups.hpp"

namespace kivo_desktop::commands {

void register_conversation_commands(Registry& registry) {
  register_buffer_commands(registry);
  register_history_commands(registry);
  register_backup_commands(registry);
}

}  // namespace kivo_desktop::commands
