#include "window/run.hpp"

#include "dispatch/dispatcher.hpp"
#include "dispatch/registry.hpp"
#include "main/about.hpp"
#include "main/setup.hpp"
#include "main/tray.hpp"
#include "profile/data_dir.hpp"
#include "state/app.hpp"
#include "tasks/runtime.hpp"
#include "update/package_kind.hpp"
#include "update/updater.hpp"
#include "window/single_instance.hpp"
#include "window/web_shell_gtk.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivo_desktop::window {

RunOptions options_from_arguments(int argc, char** argv) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.shell.automation = true;
  }
  options.shell.measure = options.shell.automation && std::getenv("KIVO_MEASURE") != nullptr;
  options.shell.accelerated = options.shell.measure && std::getenv("KIVO_MEASURE_ACCELERATED") != nullptr;
  return options;
}

int run_kivo(int argc, char** argv, RunOptions options) {
  const auto step = [&options](std::string_view name) {
    if (options.on_step) options.on_step(name);
  };
  auto config = build_on_large_stack(options.build_config);
  if (!config) {
    std::fprintf(stderr, "kivo: creating the generated configuration failed: %s\n", config.error().text.c_str());
    return 101;
  }
  announce_client_version(config->version);
  step("configured");

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "failed to build kivo: the display could not be opened\n");
    return 101;
  }
  step("toolkit ready");

  // One kivo per profile. A start that finds its profile held by a running kivo asks that one to
  // show its window and ends, before it makes a window or opens anything. A data folder that
  // cannot be made is told by the setup routine, as before.
  std::optional<SingleInstance> instance;
  if (auto folder = data_directory(config->identifier)) {
    instance.emplace(SingleInstance::claim(config->identifier, *folder, options.claim_patience));
    switch (instance->verdict()) {
      case SingleInstance::Verdict::run:
        break;
      case SingleInstance::Verdict::brought_forward:
        return 0;
      case SingleInstance::Verdict::unreachable:
        std::fprintf(stderr, "%.*s\n", static_cast<int>(already_running_sentence.size()), already_running_sentence.data());
        return 101;
    }
  }

  // Only a copy that can replace itself offers updates; any other says they are not supported.
  if (!options.shell.updater && updates_supported()) {
    options.shell.updater = std::make_shared<update::UpdateService>(update::default_updater_settings(config->version));
  }
  WebShell shell(*config, std::move(options.shell));
  if (instance) instance->on_bring_forward([&shell] { bring_window_forward(shell.ports()); });
  step("window created, page requested");
  auto app = setup_app(AppInfo{config->version, config->identifier, true}, shell.ports());
  if (!app) {
    std::fprintf(stderr, "%s\n", setup_failure_text(app.error()).c_str());
    return 101;
  }
  step("profile opened");
  auto runtime = Runtime::for_program();
  (*app)->runtime = runtime.get();
  (*app)->server_deletions.resume(**app);  // a deletion that the last run left unfinished
  auto dispatcher = std::make_unique<Dispatcher>(**app, program_registry());

  if (options.on_page_loaded) {
    struct Hook {
      std::function<void(WebShell&, App&)> call;
      WebShell* shell;
      App* app;
    };
    g_signal_connect_data(web_view(shell), "load-changed",
                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                            auto* hook = static_cast<Hook*>(data);
                            if (event == WEBKIT_LOAD_FINISHED) hook->call(*hook->shell, *hook->app);
                          }),
                          new Hook{std::move(options.on_page_loaded), &shell, app->get()},
                          +[](gpointer data, GClosure*) { delete static_cast<Hook*>(data); }, GConnectFlags{});
  }

  shell.start(**app, *dispatcher);
  step("bridge connected");
  if (options.on_started) options.on_started(shell, **app);
  if (!shell.exit_requested()) gtk_main();
  // The quit has begun: a start from now on waits for the profile instead of asking this process
  // for a window it is closing.
  if (instance) instance->leave();

  // The connections end first, while the runtime still runs: whatever waits on one is woken on
  // the runtime's executors, which must still be there. Commands still running end with the
  // runtime; the profile closes with the application.
  {
    SessionMap ending;
    if (auto sessions = lock_sessions((*app)->sessions)) ending.swap(**sessions);
  }
  runtime.reset();
  dispatcher.reset();
  app->reset();
  const int code = shell.exit_code();
  if (shell.restart_requested()) {
    // A single-file image restarts from the image itself, so an update it just installed runs.
    std::fflush(nullptr);
    if (const auto image = running_image_path()) execv(image->c_str(), argv);
    execv("/proc/self/exe", argv);
    std::perror("kivo: the restart failed");
  }
  return code;
}

}  // namespace kivo_desktop::window
