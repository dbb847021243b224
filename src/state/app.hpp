#pragma once
// The shared state every command reaches: what the setup routine registers (the profile,
// `Sessions`, `Launched`, `Views`, `TrayMissing`, in that order), the framework's side of the
// shell, the secret service under the credential vault, and the runtime that runs asynchronous
// commands.

#include "credentials/secret_store.hpp"
#include "main/shell_ports.hpp"
#include "profile/profile.hpp"
#include "state/sessions.hpp"
#include "state/views.hpp"
#include "tasks/server_deletions.hpp"

#include <atomic>
#include <memory>

namespace kivo_desktop {

class Runtime;

struct App {
  App(AppInfo info, ShellPorts shell, std::unique_ptr<Profile> profile)
      : info(std::move(info)), shell(shell), profile(std::move(profile)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppInfo info;
  ShellPorts shell;
  std::unique_ptr<Profile> profile;
  Sessions sessions;
  std::atomic<bool> launched{false};  // `autoconnect` has run in this process
  Views views;
  std::atomic<bool> tray_missing{false};  // the tray icon could not be shown at start
  // The desktop secret service (`SystemSecrets`), set by the setup routine; tests put an
  // in-memory store here. Blocking tasks keep their own reference and build a `CredentialVault`
  // over it with a copy of the profile's service name. None: every secret operation answers
  // that the credential store is unavailable.
  std::shared_ptr<kivo_core::credentials::SecretStore> secrets;
  Runtime* runtime = nullptr;  // runs the asynchronous commands; set by the window layer
  ServerDeletions server_deletions;  // deletes removed servers' rows in the background
};

}  // namespace kivo_desktop
