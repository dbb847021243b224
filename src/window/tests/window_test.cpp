// The window on a page of the test's own: the page's policy, the bridge, the framework
// operations and links.

#include "harness.hpp"

#include "main/setup.hpp"

#include "lib/awaitable_fwd.hpp"
#include "window/content_policy.hpp"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace kivo_window_testing {
namespace {

using kivo_desktop::window::AssetSource;
using kivo_desktop::window::MapAssetSource;
using kivo_desktop::window::ServedAsset;

std::shared_ptr<const AssetSource> files(std::map<std::string, ServedAsset, std::less<>> table) {
  return std::make_shared<MapAssetSource>(std::move(table));
}

std::atomic<std::thread::id> async_body_thread;

kivo_core::lib::Awaitable<kivo_desktop::Answer> slow_autoconnect(kivo_desktop::Args, kivo_desktop::App&) {
  async_body_thread = std::this_thread::get_id();
  co_return std::string("[{\"id\":7,\"error\":null}]");
}

// One window for the suite (starting the view's processes is what takes time). Its page has
// one thing the policy allows (its own scripts) and two it refuses, an inline script and an
// image from elsewhere, whose refusals the page collects; links of every kind; and a frame
// page that tries to reach the command channel.
class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kivo_desktop::Registry registry = kivo_desktop::program_registry();
    registry.async("autoconnect", slow_autoconnect);
    live_ = new LiveWindow(
        files({
            {"/index.html",
             html("<!doctype html><html><head><script src=\"/watch.js\"></script>"
                  "<script>window.inlineRan = true;</script>"
                  "<script type=\"module\" src=\"/main.js\"></script></head>"
                  "<body><div id=\"app\"></div><img id=\"remote\" src=\"http://127.0.0.1:9/remote.png\">"
                  "<a id=\"web\" href=\"https://example.org/page\">web</a>"
                  "<a id=\"blank\" target=\"_blank\" href=\"http://example.org/new\">new</a>"
                  "<a id=\"mail\" href=\"mailto:someone@example.org\">mail</a>"
                  "<a id=\"file\" href=\"file:///etc/passwd\">file</a>"
                  "<a id=\"code\" href=\"javascript:void(0)\">code</a>"
                  "</body></html>")},
            {"/watch.js", script("window.refused = [];\n"
                                 "document.addEventListener('securitypolicyviolation', (e) => "
                                 "window.refused.push(e.blockedURI));\n")},
            {"/main.js", script("const app = document.getElementById('app');\n"
                                "app.style.cssText = 'font: 48px sans-serif; color: #147564; padding: 40px';\n"
                                "app.textContent = 'kivo';\n"
                                "window.__kivo.invoke('about').then((a) => { app.textContent = 'kivo ' + a.version; });\n")},
            {"/forge.html", html("<!doctype html><html><head><script src=\"/forge.js\"></script></head></html>")},
            {"/forge.js", script("parent.postMessage({kivo: 'call', id: 'forged', type: 'invoke', name: 'about',"
                                 " args: '{}'}, '*');")},
        }),
        std::move(registry));
  }
  static void TearDownTestSuite() {
    delete live_;
    live_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(live_->loaded()); }

  static LiveWindow* live_;
};

LiveWindow* Window::live_ = nullptr;

TEST_F(Window, OpensThePageUnderItsPolicy) {
  LiveWindow& live = *live_;

  GtkWindow* window = kivo_desktop::window::gtk_main_window(live.shell());
  EXPECT_FALSE(gtk_window_get_decorated(window));
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 768);
  EXPECT_STREQ(gtk_window_get_title(window), "kivo");
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))); rgba != nullptr) {
    EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(window)), rgba);
  }

  // The root component has rendered the version `about` answered; the refused script never ran.
  const std::string seen = live.eval(
      "for (let i = 0; i < 200; i++) {"
      "  if (document.getElementById('app').textContent === 'kivo 2.0.0' && window.refused.length >= 2) break;"
      "  await new Promise((r) => setTimeout(r, 10));"
      "}"
      "return [document.getElementById('app').textContent, window.inlineRan === true,"
      "        [...new Set(window.refused)].sort(), location.href];");
  EXPECT_EQ(seen, "[\"kivo 2.0.0\",false,[\"http://127.0.0.1:9/remote.png\",\"inline\"],\"kivo://localhost/index.html\"]");

  // A picture of the window shows the component: more than one colour where it drew.
  cairo_surface_t* shot = nullptr;
  webkit_web_view_get_snapshot(
      live.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        *static_cast<cairo_surface_t**>(data) = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
      },
      &shot);
  ASSERT_TRUE(run_until([&] { return shot != nullptr; }));
  cairo_surface_flush(shot);
  const int stride = cairo_image_surface_get_stride(shot);
  const unsigned char* pixels = cairo_image_surface_get_data(shot);
  std::set<std::uint32_t> colours;
  for (int y = 0; y < std::min(cairo_image_surface_get_height(shot), 160); ++y) {
    for (int x = 0; x < std::min(cairo_image_surface_get_width(shot), 400); ++x) {
      colours.insert(*reinterpret_cast<const std::uint32_t*>(pixels + y * stride + x * 4));
    }
  }
  EXPECT_GT(colours.size(), 2U);
  if (const char* keep = std::getenv("KIVO_WINDOW_SCREENSHOT"); keep != nullptr) cairo_surface_write_to_png(shot, keep);
  cairo_surface_destroy(shot);
}

// What a page call settles with: "ok {json}" or "refused {text}".
std::string settle(LiveWindow& live, const std::string& call) {
  const std::string answer =
      live.eval("try { return 'ok ' + JSON.stringify(await " + call + "); } catch (e) { return 'refused ' + e; }");
  if (answer.size() >= 2 && answer.front() == '"') return answer.substr(1, answer.size() - 2);
  return answer;
}

TEST_F(Window, PageCallsReachTheProgramAndOnlyPermittedOperations) {
  LiveWindow& live = *live_;
  struct Case {
    std::string call;
    std::string settles;
  };
  const Case cases[] = {
      {"__kivo.invoke('about')", "ok {\\\"version\\\":\\\"2.0.0\\\",\\\"platform\\\":\\\"linux\\\",\\\"arch\\\":\\\"x86_64\\\"}"},
      {"__kivo.invoke('About')", "refused Command About not found"},
      {"__kivo.invoke('list_buffers', {})", "refused invalid args `id` for command `list_buffers`: command list_buffers missing required key id"},
      {"__kivo.framework('window.is_fullscreen')", "ok false"},
      {"__kivo.framework('autostart.is_enabled')", "ok false"},
      {"__kivo.framework('autostart.enable')", "ok null"},
      {"__kivo.framework('autostart.is_enabled')", "ok true"},
      {"__kivo.framework('autostart.disable')", "ok null"},
      {"__kivo.framework('autostart.is_enabled')", "ok false"},
      {"__kivo.framework('window.set_theme', {theme: 'dark'})", "ok null"},
      {"__kivo.framework('notification.is_permission_granted')", "ok true"},
      // A copy that is not a single-file image cannot update itself.
      {"__kivo.framework('updater.check')", "refused Updates are not supported for this installation."},
      // Operations outside the permitted list are refused, whatever they would do.
      {"__kivo.framework('window.create', {label: 'second'})", "refused Command window.create not allowed by ACL"},
      {"__kivo.framework('window.set_always_on_top', {value: true})",
       "refused Command window.set_always_on_top not allowed by ACL"},
      {"__kivo.framework('shell.execute', {program: 'sh'})", "refused Command shell.execute not allowed by ACL"},
      {"__kivo.framework('fs.read_text_file', {path: '/etc/passwd'})",
       "refused Command fs.read_text_file not allowed by ACL"},
  };
  for (const Case& c : cases) EXPECT_EQ(settle(live, c.call), c.settles) << c.call;

  // The native channel itself lives in a world of the window's own: the page sees only the API.
  EXPECT_EQ(live.eval("return [typeof window.__kivo.invoke, typeof (window.webkit && window.webkit.messageHandlers "
                      "&& window.webkit.messageHandlers.kivo)];"),
            "[\"function\",\"undefined\"]");
  // A frame has no API of its own, and a call it posts to the top window as a window message is
  // never answered, while the top window's own call right after it is.
  EXPECT_EQ(live.eval("let forgedAnswered = false;"
                      "window.addEventListener('message', (e) => {"
                      "  if (e.data && e.data.kivo === 'reply' && e.data.id === 'forged') forgedAnswered = true; });"
                      "const posted = new Promise((r) => window.addEventListener('message', (e) => {"
                      "  if (e.data && e.data.kivo === 'call' && e.data.id === 'forged') r(); }));"
                      "const frame = document.createElement('iframe');"
                      "frame.src = '/forge.html';"
                      "document.body.appendChild(frame);"
                      "await posted;"
                      "await window.__kivo.invoke('about');"
                      "return [forgedAnswered, frame.contentWindow.__kivo === undefined];"),
            "[false,true]");
}

TEST_F(Window, TheShellsEventsReachThePagesListenersUntilTheyStop) {
  LiveWindow& live = *live_;
  ASSERT_EQ(live.eval("window.heard = [];"
                      "const hear = (name) => window.__kivo.listen(name, (e) => window.heard.push([e.event, e.payload]));"
                      "window.stopPing = await hear('test-ping');"
                      "await hear('test-pong');"
                      "return true;"),
            "true");
  ASSERT_TRUE(live.shell().emit_to("main", "test-ping", R"({"n":1})"));
  ASSERT_TRUE(run_until([&] { return live.eval("return window.heard.length;") == "1"; }));
  // Once the page stops listening to one event, only the other still reaches it, in the order sent.
  live.eval("await window.stopPing(); return true;");
  ASSERT_TRUE(live.shell().emit_to("main", "test-ping", R"({"n":2})"));
  ASSERT_TRUE(live.shell().emit_to("main", "test-pong", R"({"n":3})"));
  ASSERT_TRUE(run_until([&] { return live.eval("return window.heard.length;") == "2"; }));
  EXPECT_EQ(live.eval("return window.heard;"), R"([["test-ping",{"n":1}],["test-pong",{"n":3}]])");
}

TEST_F(Window, AFailedNotificationAnswersTheReasonAlone) {
  // No notification service runs here. The page reports the answer after a lead-in of its own,
  // so the answer carries none, nor the bus's name for the error.
  const std::string answer = settle(*live_, "__kivo.framework('notification.notify', {title: 'T', body: 'B'})");
  if (answer == "ok null") GTEST_SKIP() << "a notification service answered";
  ASSERT_EQ(answer.rfind("refused ", 0), 0U) << answer;
  const std::string reason = answer.substr(8);
  EXPECT_EQ(reason.find("could not be shown"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("GDBus.Error"), std::string::npos) << reason;
  EXPECT_TRUE(reason.size() > 1 && reason.back() == '.') << reason;
}

TEST_F(Window, APressAlreadyLetGoMovesNoWindow) {
  // The page asks for a move once a press on its title bar reached it; by then the button may be
  // up again (the first click of a quick double click). The press here never held the button.
  GtkWidget* view = GTK_WIDGET(live_->view());
  GdkWindow* surface = gtk_widget_get_window(view);
  ASSERT_NE(surface, nullptr);
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(surface));
  press->button.button = 1;
  press->button.x = press->button.y = press->button.x_root = press->button.y_root = 20;
  press->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(press, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface))));
  gtk_main_do_event(press);
  gdk_event_free(press);
  EXPECT_EQ(settle(*live_, "__kivo.framework('window.start_dragging')"),
            "refused The window can be dragged only while a button is pressed.");
}

TEST_F(Window, AsynchronousCommandAnswersThroughTheMainContext) {
  EXPECT_EQ(settle(*live_, "__kivo.invoke('autoconnect')"), "ok [{\\\"id\\\":7,\\\"error\\\":null}]");
  EXPECT_NE(async_body_thread.load(), std::this_thread::get_id());
}

// The page starts loading with the window, before the program has opened its profile: what it
// asks for meanwhile waits and is answered once the program is connected.
TEST(EarlyPage, ACommandSentBeforeTheProgramIsConnectedIsAnsweredOnceItIs) {
  auto config = kivo_desktop::window::build_app_config();
  ASSERT_TRUE(config);
  kivo_desktop::window::ShellOptions options;
  options.tray_libraries = {};
  options.assets = files({{"/index.html", html("<!doctype html><html><head><script src=\"/main.js\"></script></head>"
                                               "<body></body></html>")},
                          {"/main.js", script("window.early = window.__kivo.invoke('about').then("
                                              "(answer) => answer.version, (error) => 'refused: ' + error);")}});
  kivo_desktop::window::WebShell shell(*config, std::move(options));
  auto& waiting = shell.impl().early_commands;
  ASSERT_TRUE(run_until([&] { return !waiting.empty(); })) << "the page sent nothing";

  auto app = kivo_desktop::setup_app(kivo_desktop::AppInfo{config->version, config->identifier, true}, shell.ports());
  ASSERT_TRUE(app) << app.error().text;
  kivo_desktop::Runtime runtime(1, 1);
  (*app)->runtime = &runtime;
  kivo_desktop::Dispatcher dispatcher(**app, kivo_desktop::program_registry());
  shell.start(**app, dispatcher);
  EXPECT_TRUE(waiting.empty());
  EXPECT_EQ(eval_in(kivo_desktop::window::web_view(shell), "return await window.early;"), "\"" + config->version + "\"");
}

TEST_F(Window, LinksLeaveOnlyForHttpAndHttps) {
  LiveWindow& live = *live_;
  live.opened_links.clear();
  for (const char* url : {"mailto:someone@example.org", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/"}) {
    EXPECT_EQ(settle(live, std::string("__kivo.framework('opener.open_url', {url: '") + url + "'})"),
              "refused Only http and https links can be opened.")
        << url;
  }
  EXPECT_EQ(settle(live, "__kivo.framework('opener.open_url', {url: 'https://example.org/docs'})"), "ok null");

  // Followed links: the refused schemes first, so by the time the last http(s) link arrives the
  // others have been decided.
  live.eval("for (const id of ['mail', 'file', 'code', 'web', 'blank']) document.getElementById(id).click();"
            "return true;");
  ASSERT_TRUE(run_until([&] { return live.opened_links.size() >= 3; }, 5s));
  EXPECT_EQ(live.opened_links,
            (std::vector<std::string>{"https://example.org/docs", "https://example.org/page", "http://example.org/new"}));
  EXPECT_EQ(live.eval("return location.href;"), "\"kivo://localhost/index.html\"");
}

}  // namespace
}  // namespace kivo_window_testing
