// The profile-wide proxy and the general settings. The general settings live twice, as the
// stored document and as the live value the sessions, the recorder and the shell read at each
// use; saving them also steers the tray icon, shown while keep-running is on.

#include "commands/settings_groups.hpp"
#include "dispatch/registry.hpp"
#include "general/general_settings.hpp"
#include "main/tray.hpp"
#include "profile/store_access.hpp"
#include "proxy/settings.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"
#include "update/package_kind.hpp"

#include <optional>
#include <string>

namespace kivo_desktop::commands {

namespace {

namespace json = kivo_core::json;
using kivo_core::GeneralSettings;
using kivo_core::servers::ServerStore;

inline constexpr std::string_view tray_failed = "The tray icon could not be shown or removed.";

Answer proxy_settings(Args&, App& app) {
  auto settings = with_store(*app.profile, [](ServerStore& store) { return store.proxy_settings(); });
  if (!settings) return settings.error();
  return kivo_core::proxy::to_json(*settings);
}

Answer set_proxy_settings(Args& args, App& app) {
  const auto& settings = args.record<kivo_core::proxy::ProxySettings>("settings");
  // Live connections keep their proxy until they reconnect.
  auto done = with_store(*app.profile, [&](ServerStore& store) { return store.set_proxy_settings(settings); });
  if (!done) return done.error();
  return answer_null();
}

// {"settings":...,"error":...,"trayMissing":...,"updatesSupported":...}: the settings the
// program runs with, and whether the stored document could be read.
Answer general_settings(Args&, App& app) {
  std::optional<std::string> error;
  {
    auto handle = app.profile->store();
    if (!handle) return handle.error();
    auto store = (*handle)->lock();
    if (!store) return failure(std::string(profile_unavailable));
    // Read only to learn whether the stored document is still readable.
    if (auto stored = (*store)->general_settings(); !stored) error = stored.error().display();
  }
  std::string out;
  json::ObjectWriter record(out);
  const GeneralSettings live = app.profile->live_settings().get();
  record.key("settings") += kivo_core::to_json(live);
  record.optional_string("error", error);
  record.boolean("trayMissing", tray_missing_now(app.shell, live.keepRunning, app.tray_missing.load()));
  record.boolean("updatesSupported", updates_supported());
  record.end();
  return out;
}

Answer set_general_settings(Args& args, App& app) {
  const GeneralSettings& settings = args.record<GeneralSettings>("settings");
  const bool was_running = app.profile->live_settings().get().keepRunning;
  // The tray first, whether or not the switch changed: a save that cannot show the icon it
  // asks for changes nothing.
  if (!sync_tray(app.shell, app.info, settings.keepRunning)) return failure(std::string(tray_failed));
  auto saved = with_store(*app.profile, [&](ServerStore& store) { return store.set_general_settings(settings); });
  if (!saved) {
    // Put the icon back as it was; the store lock and handle are released by now.
    (void)sync_tray(app.shell, app.info, was_running);
    return saved.error();
  }
  app.profile->live_settings().set(settings);
  app.tray_missing.store(false, std::memory_order_release);
  return answer_null();
}

}  // namespace

void register_profile_settings_commands(Registry& registry) {
  registry.sync("proxy_settings", proxy_settings);
  registry.sync("set_proxy_settings", set_proxy_settings);
  registry.sync("general_settings", general_settings);
  registry.sync("set_general_settings", set_general_settings);
}

}  // namespace kivo_desktop::commands
