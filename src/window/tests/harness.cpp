/*
 * Runs the real window inside a test: it builds the shell, app, runtime and dispatcher, waits for
 * the page, feeds it synthetic input and evaluates scripts in it. Waiting is done by turning the
 * GLib main loop on the calling thread, since the engine's answers and signals arrive there;
 * blocking that thread otherwise would stall them. Separately, a scenario can be run in a fresh
 * copy of the test binary, whose output, exit code and time to end are collected.
 */
#include "harness.hpp"

#include "main/setup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace kivo_window_testing {

using kivo_desktop::window::ServedAsset;
using kivo_desktop::window::WebShell;

// Turns the main loop until the condition holds or the limit passes, and answers whether it holds.
// The condition is checked before the first turn and after each one, and once more at the end, so
// it must bear repeated calls.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  bool expired = false;
  // The loop below blocks until some source is ready. This timer guarantees a wake-up at the limit
  // even when nothing else happens.
  const guint timer = g_timeout_add(static_cast<guint>(limit.count()), +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  },
                                    &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A timer that has fired has removed itself, and removing it again would draw a GLib warning.
  // One that has not must go now, because it points at a local variable.
  if (!expired) g_source_remove(timer);
  return done();
}

// Hands a press and a release straight to GTK, without the X server, so the real pointer does not
// move. The position is relative to the view; the root position adds the window's origin, so x 60
// in a window at 100 gives 160.
void click(WebKitWebView* view, guint button, double x, double y) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(surface, &origin_x, &origin_y);
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // Freeing the event drops a reference to its window, so the event needs one of its own;
    // without it the view would lose its window's reference.
    event->button.window = GDK_WINDOW(g_object_ref(surface));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = button;
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Sends a press and a release to the top-level window. Modifiers exist only as the state in the
// event; no separate press of Control or Alt is sent.
void press_key(GtkWindow* window, guint keyval, GdkModifierType state) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gdk_window_get_display(surface);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  guint16 code = 0;
  // Several keys may produce the same symbol, and the first one serves. A symbol the keymap lacks
  // keeps hardware code 0, and handlers then have the keyval to go by.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys) && n_keys > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

ServedAsset html(std::string text) { return ServedAsset{"text/html", std::move(text)}; }
ServedAsset script(std::string text) { return ServedAsset{"text/javascript", std::move(text)}; }

// The parts are built in the order in which they need each other: the app takes the shell's ports,
// and the dispatcher takes the app. The constructor returns after the page has loaded or the wait
// has run out, so tests can use the page at once.
LiveWindow::LiveWindow(std::shared_ptr<const kivo_desktop::window::AssetSource> assets, kivo_desktop::Registry registry,
                       bool automation) {
  auto config = kivo_desktop::window::build_app_config();
  EXPECT_TRUE(config);
  kivo_desktop::window::ShellOptions options;
  options.assets = std::move(assets);
  options.tray_libraries = {};
  options.automation = automation;
  options.open_link = [this](const std::string& url) -> std::optional<std::string> {
    opened_links.push_back(url);
    return std::nullopt;
  };
  shell_ = std::make_unique<WebShell>(*config, std::move(options));
  app_.emplace(kivo_desktop::setup_app(kivo_desktop::AppInfo{config->version, config->identifier, true}, shell_->ports()));
  EXPECT_TRUE(*app_) << app_->error().text;
  runtime_ = std::make_unique<kivo_desktop::Runtime>(2, 2);
  (**app_)->runtime = runtime_.get();
  dispatcher_ = std::make_unique<kivo_desktop::Dispatcher>(***app_, std::move(registry));
  // Connected before start(), or a quick page could finish loading unnoticed and the wait below
  // would run to its limit.
  g_signal_connect(view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded_);
  shell_->start(***app_, *dispatcher_);
  EXPECT_TRUE(run_until([this] { return loaded_; })) << "the page did not load";
}

LiveWindow::~LiveWindow() {
  // The handler writes to loaded_, a member of this object, and the view may still emit signals
  // while the shell is being taken down.
  if (view() != nullptr) g_signal_handlers_disconnect_by_data(view(), &loaded_);
  // The runtime ends first, while the app and dispatcher are still there. The app goes last
  // because the dispatcher and the shell were both handed a reference to it.
  runtime_.reset();
  dispatcher_.reset();
  shell_.reset();
  app_.reset();
  // Let the toolkit finish what the window's end queued.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the text as the body of an async function, so it may use await and needs a return to give a
// value. The answer is JSON: the string yes comes back with its quotes, the number 1 as 1.
// Failures come back as text that starts with "error: ".
std::string eval_in(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out->text = std::string("error: ") + (error != nullptr ? error->message : "unknown");
          if (error != nullptr) g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          // A value that JSON cannot express, such as undefined, yields no text at all.
          out->text = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  if (!run_until([&] { return outcome.done; }, limit)) return "error: no answer in time";
  return outcome.text;
}

// The directory is made on the first call and shared by later ones in this process. mkdtemp writes
// the final name over the X's in place.
const std::string& private_home() {
  static const std::string home = [] {
    std::string pattern = "/tmp/kivo-window-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return home;
}

namespace {

void read_into(int fd, std::string& out, bool& open) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  // End of file and errors both count as closed. With a non-blocking pipe this includes having
  // nothing to read, which is what ends the draining loops in run_child.
  if (n <= 0) {
    open = false;
    return;
  }
  out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

ChildRun run_child(const std::string& name, std::chrono::seconds limit, const std::map<std::string, std::string>& env) {
  ChildRun run;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 1 and 2 survive the exec, while the original pipe ends are close-on-exec and
  // do not leak into the child.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto key = entry.substr(0, entry.find('='));
    // Inherited entries that the caller overrides are left out, so the child never sees two values
    // for one name.
    if (env.find(key) == env.end()) environment.push_back(entry);
  }
  for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string flag = "--child=" + name;
  char* argv[] = {self.data(), flag.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
  }
  // The child's end is watched through a process descriptor: its helper processes may hold
  // the pipes open a little longer.
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::chrono::steady_clock::time_point> ready;
  std::optional<std::chrono::steady_clock::time_point> ended;
  bool out_open = true;
  bool err_open = true;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // poll skips a negative descriptor. A closed pipe left in the set would report its hang-up
    // each time and turn the wait into a busy loop.
    pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}, {process, POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].revents != 0) read_into(out_pipe[0], run.out, out_open);
    if (fds[1].revents != 0) read_into(err_pipe[0], run.err, err_open);
    // The search covers all output so far, so a marker split between reads, "rea" and then "dy\n",
    // is still found.
    if (!ready && run.out.find("ready\n") != std::string::npos) ready = std::chrono::steady_clock::now();
    if (fds[2].revents != 0) ended = std::chrono::steady_clock::now();
  }
  int status = 0;
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    waitpid(pid, &status, 0);
    // After a signal, or a kill at the deadline, exit_code keeps its initial value.
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    // What the child wrote before it ended: read until the pipes are empty.
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    while (out_open) read_into(out_pipe[0], run.out, out_open);
    while (err_open) read_into(err_pipe[0], run.err, err_open);
  }
  if (process >= 0) close(process);
  // Set only when both moments were seen, so a child that never got ready or had to be killed has
  // no such time.
  if (ready && ended) run.after_ready = std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *ready);
  close(out_pipe[0]);
  close(err_pipe[0]);
  return run;
}

}  // namespace kivo_window_testing
