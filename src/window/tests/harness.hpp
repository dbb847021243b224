#pragma once
// What the window tests share: the one X server, a private home for everything the program
// writes, a running window on a page of the test's choosing, and child runs of the whole
// program for the tests that watch a process end.

#include "dispatch/dispatcher.hpp"
#include "dispatch/registry.hpp"
#include "state/app.hpp"
#include "tasks/runtime.hpp"
#include "window/web_shell_gtk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo_window_testing {

using namespace std::chrono_literals;

// Runs the GLib main loop until `done` holds or `limit` passes; answers whether `done` held.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);

// A click of `button` at (x, y) in the view, as the toolkit would deliver it.
void click(WebKitWebView* view, guint button, double x, double y);
// A key press and release with `state` held, delivered to the window as the toolkit would.
void press_key(GtkWindow* window, guint keyval, GdkModifierType state);

// A file of a test page.
kivo_desktop::window::ServedAsset html(std::string text);
kivo_desktop::window::ServedAsset script(std::string text);

// Runs `body` as the body of an async function in `view`'s main world and answers the JSON text
// of what it returns, or "error: {message}" when it throws.
std::string eval_in(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit = 10s);

// The program in this process: a fresh profile, the window on `assets`, the dispatcher with
// `registry`, the runtime; the page loaded before the constructor returns.
class LiveWindow {
 public:
  // With `automation`, the view is made as the program's `--automation` makes it.
  explicit LiveWindow(std::shared_ptr<const kivo_desktop::window::AssetSource> assets,
                      kivo_desktop::Registry registry = kivo_desktop::program_registry(), bool automation = false);
  ~LiveWindow();

  kivo_desktop::window::WebShell& shell() { return *shell_; }
  kivo_desktop::App& app() { return ***app_; }
  WebKitWebView* view() { return kivo_desktop::window::web_view(*shell_); }
  [[nodiscard]] bool loaded() const { return loaded_; }

  // `eval_in` on this window's view.
  std::string eval(const std::string& body, std::chrono::milliseconds limit = 10s) { return eval_in(view(), body, limit); }

  std::vector<std::string> opened_links;

 private:
  std::unique_ptr<kivo_desktop::window::WebShell> shell_;
  std::optional<kivo_core::Result<std::unique_ptr<kivo_desktop::App>, kivo_core::TextError>> app_;
  std::unique_ptr<kivo_desktop::Runtime> runtime_;
  std::unique_ptr<kivo_desktop::Dispatcher> dispatcher_;
  bool loaded_ = false;
};

// One run of this test binary as the program, in a child process.
struct ChildRun {
  int exit_code = -1;        // -1 when it had to be killed
  std::string out;           // standard output
  std::string err;           // standard error
  std::chrono::milliseconds after_ready{0};  // from its "ready" line to its end
};

// Runs the scenario `name` (see test_main.cpp) with the environment of this process plus `env`.
ChildRun run_child(const std::string& name, std::chrono::seconds limit = 20s,
                   const std::map<std::string, std::string>& env = {});

// The folder every run of the program writes to (HOME and the XDG folders point into it).
const std::string& private_home();

}  // namespace kivo_window_testing
