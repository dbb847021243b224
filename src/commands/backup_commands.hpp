#pragma once
// The commands on the backup copies beside the profile database. They work on the database's
// path alone, take no lock and need no open store, so they also serve while the profile waits
// for its upgrade.

#include "backups/listing.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kivo_desktop::commands {

using kivo_core::backups::BackupFile;
using kivo_core::backups::DeleteResult;
using kivo_core::servers::StoreResult;

[[nodiscard]] StoreResult<std::vector<BackupFile>> list_backups(const std::filesystem::path& database);

[[nodiscard]] StoreResult<DeleteResult> delete_backups(const std::filesystem::path& database,
                                                       std::span<const std::string> names, bool confirmed);

}  // namespace kivo_desktop::commands
