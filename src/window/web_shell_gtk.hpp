#pragma once
// The window layer's GTK and WebKit state, for its own .cpp files and for tests that look at
// the window or the page directly.

#include "base/json_reader.hpp"
#include "window/caret_blink.hpp"
#include "window/web_shell.hpp"
#include "window/window_theme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <functional>

namespace kivo_desktop::window {

class IndicatorTray;

struct WebShell::Impl {
  WebShell* owner = nullptr;
  AppConfig config;
  ShellOptions options;
  App* app = nullptr;
  Dispatcher* dispatcher = nullptr;
  // Commands the page sent before the program was connected to the bridge, run by `start`.
  std::vector<std::function<void(Dispatcher&)>> early_commands;

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  std::unique_ptr<IndicatorTray> tray;
  // Keys and clicks keep the caret blinking; without them it comes to rest.
  std::unique_ptr<CaretBlink> caret;

  // The page's event listeners by event name.
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
  std::uint64_t last_listener = 0;

  // The last button press in the view: where a drag of the window starts.
  struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
    bool valid = false;
  };
  Press last_press;
  GdkWindowState window_state = static_cast<GdkWindowState>(0);

  // The theme whose background the window paints beneath the page, and where the page's last
  // choice is remembered for the next start.
  Theme theme = Theme::light;
  std::string theme_file;

  // The window is shown to the person once the page has painted, or when the timer runs out.
  bool revealed = false;
  guint reveal_timer = 0;
  std::chrono::steady_clock::time_point created_at;
  std::optional<std::chrono::steady_clock::time_point> painted_at;
  std::optional<std::chrono::steady_clock::time_point> revealed_at;

  std::atomic<int> exit_code{0};
  std::atomic<bool> exit_requested{false};
  std::atomic<bool> restart{false};

  void create_view();
  void create_window();
  void serve(WebKitURISchemeRequest* request);
  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void reveal();
  void set_theme(Theme chosen);
  void paint_view_background();
  bool on_close_request();
  void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void operate(const std::string& name, const kivo_core::json::Value& args, const Responder& respond);
  std::optional<std::string> open_link(const std::string& url);
  static std::string own_executable();
};

// The view and the window, for tests.
inline WebKitWebView* web_view(WebShell& shell) { return shell.impl().view; }
inline GtkWindow* gtk_main_window(WebShell& shell) { return shell.impl().window; }

// How long a window waits for its page's first paint before it is shown anyway.
inline constexpr std::chrono::milliseconds reveal_limit{2000};

}  // namespace kivo_desktop::window
