#include "commands/backup_commands.hpp"

namespace kivo_desktop::commands {

StoreResult<std::vector<BackupFile>> list_backups(const std::filesystem::path& database) {
  return kivo_core::backups::list_backups(database);
}

StoreResult<DeleteResult> delete_backups(const std::filesystem::path& database, std::span<const std::string> names,
                                         bool confirmed) {
  return kivo_core::backups::delete_backups(database, names, confirmed);
}

}  // namespace kivo_desktop::commands
