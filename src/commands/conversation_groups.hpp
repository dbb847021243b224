#pragma once
// The three parts of the conversation-data commands, registered together by
// `register_conversation_commands` (commands/conversation_commands.cpp).

namespace kivo_desktop {
class Registry;
}

namespace kivo_desktop::commands {

// list_buffers, set_buffer_closed, load_history, load_draft, save_draft (commands/buffer_commands.cpp)
void register_buffer_commands(Registry& registry);
// history_settings, set_history_enabled, set_retention, clear_history, clear_buffer
// (commands/history_commands.cpp)
void register_history_commands(Registry& registry);
// list_backups, delete_backups (commands/backup_commands.cpp)
void register_backup_commands(Registry& registry);

}  // namespace kivo_desktop::commands
