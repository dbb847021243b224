#pragma once
// The window layer: the one window "main" with its web view, the custom scheme that serves the
// page, the bridge between the page and the dispatcher, the framework operations the page may
// call, and the framework's side of the shell (tray, events, exit). GTK and WebKit stay in the
// .cpp files; this header names none of their types.

#include "dispatch/dispatcher.hpp"
#include "main/shell_ports.hpp"
#include "window/app_config.hpp"
#include "window/asset_source.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_desktop {
struct App;
namespace update {
class UpdateService;
}
}  // namespace kivo_desktop

namespace kivo_desktop::window {


struct ShellOptions {
  // Lets WebKitWebDriver drive the window (the program's `--automation`).
  bool automation = false;
  // Measurement only, with `automation` (the environment's KIVO_MEASURE): the page is drawn as
  // outside automation (no pictures are taken), and each answer also carries when its call
  // reached the shell, when the answer was ready and when it was handed to the engine ("stamps":
  // wall-clock milliseconds), so that the real-window measures can tell where the time goes.
  bool measure = false;
  // Measurement only, with `measure` (the environment's KIVO_MEASURE_ACCELERATED): the engine
  // composites the page with GL, as under a WebDriver session, so that a measure can compare its
  // figures with the software drawing people get.
  bool accelerated = false;
  // The page's files; null: the assets compiled into the executable.
  std::shared_ptr<const AssetSource> assets;
  // The tray libraries tried in order.
  std::vector<std::string> tray_libraries = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
  // Hands an "http://" or "https://" URL to the desktop; unset: the desktop's default handler.
  // Answers an error text on failure.
  std::function<std::optional<std::string>(const std::string& url)> open_link;
  // The updater behind the page's update operations; null: updates are not supported.
  std::shared_ptr<update::UpdateService> updater;
  // The executable that start at log-in starts; empty: this process's own.
  std::string executable;
};

class WebShell final : public TrayHost, public Windows, public EventEmitter, public Exit, public Window {
 public:
  // Creates the window "main" and its view and starts loading the page, so that the engine's
  // processes start while the program opens its profile. GTK must be initialised.
  WebShell(const AppConfig& config, ShellOptions options);
  ~WebShell() override;
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  [[nodiscard]] ShellPorts ports();

  // Connects the bridge to the program once the setup routine has built it; the commands the
  // page sent before run now.
  void start(App& app, Dispatcher& dispatcher);

  // The exit code asked for by the last `exit`, and whether a restart was asked for.
  [[nodiscard]] int exit_code() const;
  [[nodiscard]] bool restart_requested() const;
  // Whether the event loop was asked to end.
  [[nodiscard]] bool exit_requested() const;

  // --- TrayHost
  [[nodiscard]] bool has_icon(std::string_view id) override;
  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> build_icon(const TrayIconSpec& spec) override;
  void remove_icon(std::string_view id) override;
  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> icon_shown(std::string_view id) override;
  // --- Windows and the window "main"
  [[nodiscard]] Window* window(std::string_view label) override;
  void show() override;
  void unminimize() override;
  void set_focus() override;
  // --- EventEmitter
  [[nodiscard]] kivo_core::Result<void, kivo_core::TextError> emit_to(std::string_view window, std::string_view event,
                                                                     std::string_view payload_json) override;
  // --- Exit: safe from any thread.
  void exit(int code) override;

  struct Impl;
  [[nodiscard]] Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo_desktop::window
