// The commands on the profile's history as a whole: the history switch, the retention period,
// and clearing all history or one conversation's. Each is one store call; every confirmation and
// range rule is the store's, so a refusal touches nothing.

#include "commands/conversation_groups.hpp"
#include "dispatch/registry.hpp"
#include "profile/store_access.hpp"
#include "servers/history/clearing.hpp"
#include "servers/store/database.hpp"
#include "servers/history/history.hpp"
#include "state/app.hpp"

namespace kivo_desktop::commands {

namespace {

using kivo_core::servers::ClearResult;
using kivo_core::servers::HistorySettings;
using kivo_core::servers::ServerStore;

// Shared by `clear_history` and `clear_buffer`, so both answer alike: the error's text when the
// clear was refused or failed, otherwise the `ClearResult` as JSON.
Answer clear_answer(const kivo_core::Result<ClearResult, kivo_core::TextError>& result) {
  if (!result) return result.error();
  return answer_record([&](std::string& out) { to_json(out, *result); });
}

Answer history_settings(Args&, App& app) {
  auto settings = with_store(*app.profile, [](ServerStore& store) { return store.history_settings(); });
  if (!settings) return settings.error();
  return answer_record([&](std::string& out) { to_json(out, *settings); });
}

Answer set_history_enabled(Args& args, App& app) {
  const bool enabled = args.flag("enabled");
  // The flag is captured by reference, which holds because `with_store` hands back the lambda's
  // own result and so has run it before this body returns.
  auto done = with_store(*app.profile, [&](ServerStore& store) { return store.set_history_enabled(enabled); });
  if (!done) return done.error();
  return answer_null();
}

// `days` may be absent, which means keep forever and is not an error. `confirmed` goes to the
// store unchecked, because the store decides when a period needs confirmation.
Answer set_retention(Args& args, App& app) {
  const auto days = args.optional_days("days");
  const bool confirmed = args.flag("confirmed");
  auto deleted = with_store(*app.profile, [&](ServerStore& store) { return store.set_retention(days, confirmed); });
  if (!deleted) return deleted.error();
  // Answers with the number of messages the new period removed: 12 deleted messages give 12, and a
  // period that removes none gives 0, which is still a success.
  return answer_unsigned(*deleted);
}

Answer clear_history(Args& args, App& app) {
  const bool confirmed = args.flag("confirmed");
  return clear_answer(with_store(*app.profile, [&](ServerStore& store) { return store.clear_history(confirmed); }));
}

Answer clear_buffer(Args& args, App& app) {
  const auto id = args.integer("id");
  // A reference into `args`, not a copy; `args` belongs to the caller and outlives the store call
  // that reads the name.
  const std::string& buffer = args.text("buffer");
  const bool confirmed = args.flag("confirmed");
  return clear_answer(
      with_store(*app.profile, [&](ServerStore& store) { return store.clear_buffer(id, buffer, confirmed); }));
}

}  // namespace

// All five go in as `sync`: each body takes `Args&` and returns its `Answer` directly, so the
// store work is finished when the body returns. A body that has to await would need `async` and
// `Args` by value, as in the other command groups.
void register_history_commands(Registry& registry) {
  registry.sync("history_settings", history_settings);
  registry.sync("set_history_enabled", set_history_enabled);
  registry.sync("set_retention", set_retention);
  registry.sync("clear_history", clear_history);
  registry.sync("clear_buffer", clear_buffer);
}

}  // namespace kivo_desktop::commands
