/*
 * Builds the shared application state at start-up: profile path, store and live settings, then the
 * tray. A failing path, or a store error other than upgrade_required, returns before any state
 * exists, while a tray failure is only printed and flagged.
 */
#include "main/setup.hpp"

#include "general/general_settings.hpp"
#include "main/tray.hpp"
#include "profile/data_dir.hpp"
#include "profile/os_account.hpp"
#include "secrets/system_secrets.hpp"
#include "servers/store/database.hpp"
#include "state/app.hpp"

#include <cstdio>

namespace kivo_desktop {

using kivo_core::TextError;
using kivo_core::servers::ServerStore;
using kivo_core::servers::StoreError;

kivo_core::Result<std::unique_ptr<App>, TextError> setup_app(AppInfo info, ShellPorts shell) {
  auto database = profile_path(info.identifier);
  if (!database) return database.error();
  std::string service = credential_service(info.identifier);
  kivo_core::SharedGeneral live_settings;
  const auto account = os_account();

  std::optional<SharedStore> store;
  auto opened = ServerStore::open_seeded(*database, account ? std::optional<std::string_view>(*account) : std::nullopt);
  if (opened) {
    // Must come before *opened is moved into the shared store below.
    auto settings = opened->general_settings();
    live_settings.set(settings ? *settings : kivo_core::GeneralSettings{});
    store = share_store(std::move(*opened));
  } else if (opened.error().kind() != StoreError::Kind::upgrade_required) {
    return TextError::of(opened.error().display());
  }

  // info and database are moved from here, so later lines go through app->info.
  auto app = std::make_unique<App>(std::move(info), shell,
                                   std::make_unique<Profile>(std::move(*database), std::move(service),
                                                             std::move(live_settings), std::move(store)));
  app->secrets = std::make_shared<SystemSecrets>();

  // With an empty store this reads the default, since no stored settings were loaded.
  const bool keep_running = app->profile->live_settings().get().keepRunning;
  // Called for either setting, but only a wanted icon is then checked for being shown, so a
  // switched-off icon does not count as missing there.
  auto tray = sync_tray(app->shell, app->info, keep_running);
  // An icon no tray shows is as missing as one that could not be built.
  if (tray && keep_running) tray = app->shell.tray->icon_shown(tray_id);
  if (!tray) {
    std::fprintf(stderr, "kivo: the tray icon could not be shown: %s\n", tray.error().text.c_str());
    app->tray_missing = true;
  }
  return app;
}

std::string setup_failure_text(const TextError& error) {
  return "Failed to setup app: error encountered during setup hook: " + error.text;
}

}  // namespace kivo_desktop
