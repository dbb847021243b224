// A server's ignore list: listing it, and adding or removing an entry. A change is stored first
// and then handed to the server's running session, so it applies at once without a reconnect;
// a server that is not connected reads the stored list when its next session starts.

#include "commands/settings_groups.hpp"
#include "dispatch/registry.hpp"
#include "ignore/ignore_list.hpp"
#include "irc/session/session.hpp"
#include "profile/store_access.hpp"
#include "servers/database.hpp"
#include "state/app.hpp"
#include "state/live_session.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kivo_desktop::commands {

namespace {

using kivo_core::Ignore;
using kivo_core::servers::ServerStore;
using kivo_core::servers::StoreResult;

Answer list_ignores(Args& args, App& app) {
  const auto id = args.integer("id");
  auto entries = with_store(*app.profile, [&](ServerStore& store) { return store.ignores(id); });
  if (!entries) return entries.error();
  return answer_list(*entries, [](std::string& out, const Ignore& entry) { out += kivo_core::to_json(entry); });
}

enum class Change { add, remove };

// Makes the change and reads the whole list back under one hold of the store lock, releases
// the store, and only then takes `Sessions` to update a connected session's live list. A server
// without a live session (or a poisoned `Sessions`) is no failure: the change is stored.
Answer change_ignore(Args& args, App& app, Change change) {
  const auto id = args.integer("id");
  const std::string& nick = args.text("nick");
  const std::string& channel = args.text("channel");
  auto entries = with_store(*app.profile, [&](ServerStore& store) -> StoreResult<std::vector<Ignore>> {
    KIVO_TRY_VOID(change == Change::add ? store.add_ignore(id, nick, channel) : store.remove_ignore(id, nick, channel));
    return store.ignores(id);
  });
  if (!entries) return entries.error();
  if (auto session = live_session(app.sessions, id)) session->ignores()->set(std::move(*entries));
  return answer_null();
}

Answer add_ignore(Args& args, App& app) { return change_ignore(args, app, Change::add); }
Answer remove_ignore(Args& args, App& app) { return change_ignore(args, app, Change::remove); }

}  // namespace

void register_ignore_commands(Registry& registry) {
  registry.sync("list_ignores", list_ignores);
  registry.sync("add_ignore", add_ignore);
  registry.sync("remove_ignore", remove_ignore);
}

}  // namespace kivo_desktop::commands
