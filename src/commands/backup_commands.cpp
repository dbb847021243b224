// The commands on the backup copies beside the profile database. They work on the database's
// path alone and take no lock (neither the profile slot nor the store), so they keep working
// while the profile waits for its upgrade and no store is open.

#include "backups/listing.hpp"
#include "commands/conversation_groups.hpp"
#include "dispatch/registry.hpp"
#include "state/app.hpp"

namespace kivo_desktop::commands {

namespace {

Answer list_backups(Args&, App& app) {
  auto files = kivo_core::backups::list_backups(app.profile->database_path());
  if (!files) return failure(files.error().display());
  return kivo_core::backups::to_json(*files);
}

Answer delete_backups(Args& args, App& app) {
  const auto& names = args.texts("names");
  const bool confirmed = args.flag("confirmed");
  auto result = kivo_core::backups::delete_backups(app.profile->database_path(), names, confirmed);
  if (!result) return failure(result.error().display());
  return kivo_core::backups::to_json(*result);
}

}  // namespace

void register_backup_commands(Registry& registry) {
  registry.sync("list_backups", list_backups);
  registry.sync("delete_backups", delete_backups);
}

}  // namespace kivo_desktop::commands
