// The window tests' entry: one X server for the binary, a private home for everything the
// program writes, and the child scenarios ("--child=NAME") that run the whole program in a
// process of its own for the tests that watch it end.

#include "display.hpp"
#include "harness.hpp"
#include "startup_measure.hpp"
#include "tray_watcher.hpp"

#include "general/general_settings.hpp"
#include "main/quit.hpp"
#include "main/tray.hpp"
#include "profile/data_dir.hpp"
#include "servers/store/database.hpp"
#include "window/framework_ops.hpp"
#include "window/graphics_environment.hpp"
#include "window/run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace {

using namespace kivo_desktop;
using namespace kivo_desktop::window;
using kivo_window_testing::html;
using kivo_window_testing::script;

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::shared_ptr<const AssetSource> page(std::string body_script) {
  return std::make_shared<MapAssetSource>(std::map<std::string, ServedAsset, std::less<>>{
      {"/index.html", html("<!doctype html><html><head><script type=\"module\" src=\"/main.js\"></script></head>"
                           "<body><div id=\"app\">kivo</div></body></html>")},
      {"/main.js", script(std::move(body_script))}});
}

// Waits in the page for `window.ready` (a promise the page sets), then runs `then`.
void when_page_ready(WebShell& shell, std::function<void()> then) {
  auto* callback = new std::function<void()>(std::move(then));
  const char* body = "await window.ready; return true;";
  webkit_web_view_call_async_javascript_function(
      web_view(shell), body, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* next = static_cast<std::function<void()>*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) g_object_unref(value);
        (*next)();
        delete next;
      },
      callback);
}

void keep_running_on() {
  auto path = profile_path("xx.kivo.client");
  if (!path) return;
  auto store = kivo_core::servers::ServerStore::open_seeded(*path, "tester");
  if (!store) return;
  kivo_core::GeneralSettings settings;
  settings.keepRunning = true;
  (void)store->set_general_settings(settings);
}

// Calls `check` on the GUI thread every 50 ms until it answers true.
void every_50ms(std::function<bool()> check) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      +[](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      new std::function<bool()>(std::move(check)), +[](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// The real page with keep-running on, on the session bus the test gave, with a tray host there
// as KIVO_TEST_TRAY says: "none"; "host"; "host-goes" (there at start, gone before the close);
// "host-comes" (not at start, there by the close). Once the page listens for the close, the
// window is asked to close as the desktop asks: "hidden" is printed when the page hid it, and
// the process ends by itself when the page let the close go on.
void close_with_keep_running(RunOptions& options) {
  keep_running_on();
  options.shell.tray_libraries = ShellOptions{}.tray_libraries;
  const char* chosen = std::getenv("KIVO_TEST_TRAY");
  const std::string tray = chosen != nullptr ? chosen : "none";
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  static std::optional<kivo_window_testing::FakeTrayWatcher> watcher;
  const auto start_watcher = [bus = std::string(address != nullptr ? address : "")] {
    watcher.emplace(bus, true);
    if (!watcher->serving()) say(("no watcher: " + watcher->failure()).c_str());
  };
  if (tray == "host" || tray == "host-goes") start_watcher();
  options.on_started = [](WebShell&, App& app) { say(app.tray_missing ? "tray-missing=true" : "tray-missing=false"); };
  options.on_page_loaded = [tray, start_watcher](WebShell& shell, App& app) {
    const auto asked = std::chrono::steady_clock::now();
    every_50ms([&shell, &app, tray, start_watcher, asked] {
      const auto& listeners = shell.impl().listeners;
      const auto found = listeners.find(close_requested_event);
      if (found == listeners.end() || found->second.empty()) {
        if (std::chrono::steady_clock::now() - asked < std::chrono::seconds(20)) return false;
        say("the page never listened for the close");
        quit_app(app.shell);
        return true;
      }
      if (tray == "host-goes") watcher.reset();
      if (tray == "host-comes") start_watcher();
      say("closing");
      gtk_window_close(gtk_main_window(shell));
      // The page's own handler is in place a moment after the program learns that it listens;
      // a close that came before is asked again.
      every_50ms([&shell, &app, last = std::chrono::steady_clock::now()]() mutable {
        GtkWindow* window = shell.impl().window;
        if (window == nullptr) return true;
        if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
          say("hidden");
          quit_app(app.shell);
          return true;
        }
        if (std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
          last = std::chrono::steady_clock::now();
          gtk_window_close(window);
        }
        return false;
      });
      return true;
    });
  };
}

// Writes this process's id to the file KIVO_TEST_MARKER names, once the program runs: the test
// then knows the profile is held, and by whom.
void mark_running() {
  const char* marker = std::getenv("KIVO_TEST_MARKER");
  if (marker == nullptr) return;
  const std::string partial = std::string(marker) + ".partial";
  if (FILE* file = std::fopen(partial.c_str(), "w")) {
    std::fprintf(file, "%d\n", static_cast<int>(getpid()));
    std::fclose(file);
    std::rename(partial.c_str(), marker);
  }
}

// Starts of the program on one profile, for the tests of one kivo per profile:
// "hold-profile" runs, hides its window and waits up to 30 s for another start to bring it back
// ("brought forward"), then quits; "another-start" notes the start-up steps it passes and quits
// once it runs ("opened"), waiting KIVO_TEST_PATIENCE_MS (when set) for a held profile;
// "restart" replaces itself once, as an installed update does, and is "hold-profile" once back.
void starts_on_one_profile(RunOptions& options, std::string_view name) {
  options.shell.assets = page("window.ready = Promise.resolve();");
  const auto hold = [](WebShell& shell, App& app) {
    gtk_widget_hide(GTK_WIDGET(gtk_main_window(shell)));
    mark_running();
    say("hidden");
    every_50ms([&shell, &app, since = std::chrono::steady_clock::now()] {
      GtkWindow* window = gtk_main_window(shell);
      const bool shown = window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
      if (!shown && std::chrono::steady_clock::now() - since < std::chrono::seconds(30)) return false;
      say(shown ? "brought forward" : "never brought forward");
      quit_app(app.shell);
      return true;
    });
  };
  if (name == "hold-profile") {
    options.on_started = hold;
  } else if (name == "another-start") {
    if (const char* patience = std::getenv("KIVO_TEST_PATIENCE_MS"))
      options.claim_patience = std::chrono::milliseconds(std::atoi(patience));
    options.on_step = [](std::string_view step) { say(("step: " + std::string(step)).c_str()); };
    options.on_started = [](WebShell&, App& app) {
      say("opened");
      quit_app(app.shell);
    };
  } else {
    options.on_started = [hold](WebShell& shell, App& app) {
      if (std::getenv("KIVO_TEST_RESTARTED") != nullptr) return hold(shell, app);
      setenv("KIVO_TEST_RESTARTED", "1", 1);
      say("restarting");
      shell.impl().operate("process.restart", kivo_core::json::Value{}, [](const Answer&) {});
    };
  }
}

int run_child(int argc, char** argv, std::string_view name) {
  RunOptions options;
  options.shell.tray_libraries = {};
  if (name == "quit-ignored" || name == "quit-by-page") {
    // The page either ignores "quit-requested" or answers it with `quit_app`.
    options.shell.assets = page(name == "quit-ignored"
                                    ? "window.ready = Promise.resolve();"
                                    : "window.ready = window.__kivo.listen('quit-requested', () => "
                                      "window.__kivo.invoke('quit_app'));");
    options.on_page_loaded = [](WebShell& shell, App& app) {
      when_page_ready(shell, [&app] {
        say("ready");
        handle_tray_menu(app.shell, tray_quit_id);
      });
    };
  } else if (name == "close-with-keep-running") {
    close_with_keep_running(options);
  } else if (name == "hold-profile" || name == "another-start" || name == "restart") {
    starts_on_one_profile(options, name);
  } else if (name == "startup") {
    return kivo_window_testing::run_startup_child(argc, argv);
  } else if (name == "config-fails") {
    options.build_config = [] { return kivo_core::Result<AppConfig, kivo_core::TextError>(kivo_core::TextError::of("no memory left")); };
  } else if (name == "tray-missing" || name == "tray-present") {
    keep_running_on();
    if (name == "tray-missing") options.shell.tray_libraries = {"libkivo-no-such-tray.so.0"};
    else options.shell.tray_libraries = ShellOptions{}.tray_libraries;
    options.on_started = [](WebShell&, App& app) {
      say(app.tray_missing ? "tray-missing=true" : "tray-missing=false");
      say(app.shell.tray->has_icon(tray_id) ? "tray-icon=true" : "tray-icon=false");
      quit_app(app.shell);
    };
  } else {
    std::fprintf(stderr, "unknown scenario %.*s\n", static_cast<int>(name.size()), name.data());
    return 2;
  }
  return run_kivo(argc, argv, std::move(options));
}

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(display_.start()) << "Xvfb could not be started"; }
  void TearDown() override { display_.stop(); }

 private:
  kivo_window_testing::VirtualDisplay display_;
};

void use_private_home() {
  const std::string& home = kivo_window_testing::private_home();
  for (const char* sub : {"data", "config", "cache", "runtime"}) std::filesystem::create_directories(home + "/" + sub);
  std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 0);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 0);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 0);
  setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 0);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

// Figures for the report, run by hand (scripts/measure-window): `kivo_window_tests --measure`
// prints the start-up steps of the program in a child process (see startup_measure.hpp) and the
// bridge round trip over 1000 `about` calls; with `--startup-only` the start-up figures alone;
// "--runs=N" and "--servers=SxC" shape the start-up runs.
int measure(int argc, char** argv) {
  using namespace std::chrono_literals;
  kivo_window_testing::VirtualDisplay display;
  if (!display.start()) {
    std::fprintf(stderr, "measure: Xvfb could not be started\n");
    return 1;
  }
  bool startup_only = false;
  for (int i = 1; i < argc; ++i) startup_only = startup_only || std::strcmp(argv[i], "--startup-only") == 0;
  int code = kivo_window_testing::measure_startup(kivo_window_testing::startup_measure_from(argc, argv));
  if (code == 0 && !startup_only) {
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "measure: GTK could not be initialised\n");
      return 1;
    }
    auto live = std::make_unique<kivo_window_testing::LiveWindow>(embedded_asset_source());
    const std::string figures = live->eval(
        "const times = [];"
        "for (let i = 0; i < 1000; i++) { const t = performance.now(); await window.__kivo.invoke('about');"
        "  times.push(performance.now() - t); }"
        "times.sort((a, b) => a - b);"
        "return { p50_ms: times[499], p99_ms: times[989], max_ms: times[999] };",
        60s);
    std::printf("bridge round trip: %s\n", figures.c_str());
    std::fflush(stdout);
    live.reset();
  }
  display.stop();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: the window tests check what its window shows.
  keep_gl_out_of_this_process();
  if (argc >= 2 && std::strcmp(argv[1], "--measure") == 0) {
    use_private_home();
    const int code = measure(argc, argv);
    std::filesystem::remove_all(kivo_window_testing::private_home());
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (argc >= 2 && std::strncmp(argv[1], "--child=", 8) == 0) {
    const int code = run_child(argc, argv, argv[1] + 8);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  use_private_home();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);
  bool gtk_ready = false;
  struct InitGtk : ::testing::Environment {
    bool* ready;
    explicit InitGtk(bool* r) : ready(r) {}
    void SetUp() override { *ready = gtk_init_check(nullptr, nullptr); }
  };
  ::testing::AddGlobalTestEnvironment(new InitGtk(&gtk_ready));
  const int code = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(kivo_window_testing::private_home(), ignored);
  std::fflush(nullptr);
  std::_Exit(code);
}
