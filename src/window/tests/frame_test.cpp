// The window as an application rather than a browser: what it shows before the page has drawn,
// when it is shown, its context menu, and the keys and requests that would reload the page.

#include "harness.hpp"

#include "window/browser_gestures.hpp"
#include "window/window_theme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kivo_window_testing {
namespace {

using kivo_desktop::window::AssetSource;
using kivo_desktop::window::MapAssetSource;
using kivo_desktop::window::ServedAsset;
using kivo_desktop::window::Theme;

// Builds an asset source whose single entry is the given document under /index.html, so a request
// for another path finds nothing in the map.
std::shared_ptr<const AssetSource> one_page(std::string document) {
  return std::make_shared<MapAssetSource>(
      std::map<std::string, ServedAsset, std::less<>>{{"/index.html", html(std::move(document))}});
}

// The file in which the window remembers its theme between starts. The theme test deletes it,
// reads it back and deletes it again, so this path has to match the one the window writes.
std::string theme_file() { return std::string(g_get_user_data_dir()) + "/xx.kivo.client/window-theme"; }

// The colour on the screen at the middle of the window.
std::array<int, 3> middle_pixel(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const int width = gdk_window_get_width(surface);
  const int height = gdk_window_get_height(surface);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, width / 2, height / 2, 1, 1);
  // No real colour has a negative channel, so a failed capture equals no expected pixel and the
  // polling tests simply try again until their limit.
  if (shot == nullptr) return {-1, -1, -1};
  // The capture is a single pixel, so its first three bytes are red, green and blue, and no row
  // stride has to be taken into account.
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  std::array<int, 3> rgb{p[0], p[1], p[2]};
  g_object_unref(shot);
  return rgb;
}

// Turns the theme's channels, fractions from 0 to 1, into the 0 to 255 values middle_pixel reads.
// Adding 0.5 before the cast rounds to nearest: 0.29 * 255 is 73.95, which becomes 74, where a
// plain cast would give 73.
std::array<int, 3> expected_pixel(Theme theme) {
  const auto colour = kivo_desktop::window::background_of(theme);
  return {static_cast<int>(colour.red * 255 + 0.5), static_cast<int>(colour.green * 255 + 0.5),
          static_cast<int>(colour.blue * 255 + 0.5)};
}

TEST(Frame, BeneathAnEmptyPageTheWindowShowsTheThemesBackgroundAndFollowsThePagesChoice) {
  // A theme remembered from an earlier run would override the desktop's, and the first expectation
  // below is about the desktop's theme.
  std::filesystem::remove(theme_file());
  const Theme desktop = kivo_desktop::window::desktop_theme();
  // Taking the opposite of whatever the desktop uses makes the switch visible on either kind of
  // desktop; a fixed choice could equal the starting theme and prove nothing.
  const Theme other = desktop == Theme::dark ? Theme::light : Theme::dark;
  {
    // The page draws nothing at all: what shows is the window's own background, not black.
    LiveWindow live(one_page("<!doctype html><html><body></body></html>"));
    GtkWindow* window = kivo_desktop::window::gtk_main_window(live.shell());
    EXPECT_TRUE(run_until([&] { return middle_pixel(window) == expected_pixel(desktop); }, 5s))
        << middle_pixel(window)[0] << "," << middle_pixel(window)[1] << "," << middle_pixel(window)[2];

    // The page applies the other theme: the window paints it and remembers it for the next start.
    const std::string word(kivo_desktop::window::word_of(other));
    // The call has no result to give, and eval answers in JSON, so success reads as the text null.
    // A refused call would come back as a different text and fail here.
    EXPECT_EQ(live.eval("return await window.__kivo.framework('window.set_theme', {theme: '" + word + "'});"), "null");
    EXPECT_TRUE(run_until([&] { return middle_pixel(window) == expected_pixel(other); }, 5s));
  }
  // The first window is gone by now, as its block has closed, so what is read here is what
  // outlives it and what the second window will find.
  std::ifstream stored(theme_file());
  std::string line;
  std::getline(stored, line);
  EXPECT_EQ(line, kivo_desktop::window::word_of(other));
  {
    // The next window starts in the remembered theme, before its page has done anything.
    LiveWindow live(one_page("<!doctype html><html><body></body></html>"));
    EXPECT_EQ(live.shell().impl().theme, other);
    GtkWindow* window = kivo_desktop::window::gtk_main_window(live.shell());
    EXPECT_TRUE(run_until([&] { return middle_pixel(window) == expected_pixel(other); }, 5s));
  }
  // Leaves no remembered theme behind, so tests that run later in the same home start from the
  // desktop's theme.
  std::filesystem::remove(theme_file());
}

TEST(Frame, TheWindowIsShownOnceThePageHasPaintedOrWhenItsPageTakesTooLong) {
  {
    LiveWindow live(one_page("<!doctype html><html><body><div id=\"app\">kivo</div></body></html>"));
    auto& impl = live.shell().impl();
    // The page tells the window of its first paint, and the window is shown by then (on a slow
    // machine the time limit may have shown it first).
    ASSERT_TRUE(run_until([&] { return impl.painted_at.has_value(); }, 10s));
    // The order matters: waiting for painted_at first and then checking revealed without another
    // wait shows that the window does not lag behind the page's report of its paint.
    EXPECT_TRUE(impl.revealed);
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(GTK_WIDGET(impl.window)), 1.0);
  }
  {
    // A page that holds its document for 3 s: the window is shown anyway, unpainted, at its limit.
    LiveWindow live(std::make_shared<MapAssetSource>(std::map<std::string, ServedAsset, std::less<>>{
        {"/index.html", html("<!doctype html><html><head><script src=\"/slow.js\"></script></head><body></body></html>")},
        {"/slow.js", script("const until = Date.now() + 3000; while (Date.now() < until) {}")}}));
    auto& impl = live.shell().impl();
    // The constructor of LiveWindow has already waited for the load to finish, which the script
    // holds back for 3 s, so this condition may well be true at once. That the reveal did not wait
    // for the paint is shown by the comparison of times below, not by this wait.
    ASSERT_TRUE(run_until([&] { return impl.revealed; }, 5s));
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(GTK_WIDGET(impl.window)), 1.0);
    ASSERT_TRUE(impl.revealed_at.has_value());
    // The page may have painted by now, since its script has finished. If it has, the paint must
    // not be earlier than the reveal; if it has not, there is nothing to compare and the reveal
    // alone is the proof.
    if (impl.painted_at) {
      EXPECT_GE(*impl.painted_at, *impl.revealed_at);
    }
  }
}

// The page is drawn by the engine's process: what it draws reaches the screen while this
// process has loaded no GL driver at all (neither the toolkit's nor the engine's).
TEST(Frame, ThePagesDrawingReachesTheScreenWithNoGlDriverInTheWindowsProcess) {
  LiveWindow live(one_page("<!doctype html><html><body style=\"margin:0;background:rgb(200,30,90)\"></body></html>"));
  GtkWindow* window = kivo_desktop::window::gtk_main_window(live.shell());
  // The same colour as the body's style above. It has to differ from both theme backgrounds, or
  // the window's own ground could pass for the page's drawing.
  const std::array<int, 3> drawn{200, 30, 90};
  EXPECT_TRUE(run_until([&] { return middle_pixel(window) == drawn; }, 10s))
      << middle_pixel(window)[0] << "," << middle_pixel(window)[1] << "," << middle_pixel(window)[2];

  // The kernel lists here each file mapped into this process, shared libraries included. The list
  // covers the whole process, so a driver loaded by an earlier test in the same run would show up
  // too. It is read after the pixel has matched, when drawing has surely taken place.
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> drivers;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("_dri.so") != std::string::npos || line.find("libLLVM") != std::string::npos ||
        line.find("libEGL_mesa") != std::string::npos || line.find("libGLX_mesa") != std::string::npos) {
      // A line of the map ends in the file's path, so the text after the last space is the path:
      // "... 4711 /usr/lib/x_dri.so" gives "/usr/lib/x_dri.so".
      drivers.push_back(line.substr(line.rfind(' ') + 1));
    }
  }
  // The streamed part is evaluated only when the expectation fails, that is when the list has an
  // entry, so front() is not called on an empty vector.
  EXPECT_TRUE(drivers.empty()) << drivers.front();
}

// Shares one live window among its tests, because starting one is slow. The signal handlers are
// plain functions without captures, so what they record lives in static members; tests compare
// these counters with a value taken beforehand instead of expecting them to start from zero.
class AppNotBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    live_ = new LiveWindow(one_page(
        "<!doctype html><html><body style=\"margin:0\">"
        "<input id=\"field\" style=\"position:absolute;left:20px;top:20px;width:300px;height:30px\">"
        "<div role=\"log\" id=\"log\" style=\"position:absolute;left:20px;top:100px;font-size:30px\">a line of the log</div>"
        "<button id=\"chrome\" style=\"position:absolute;left:20px;top:200px\">a button</button>"
        "</body></html>"));
    // Connected after the window has set up its own handlers, and GObject runs handlers in the
    // order of their connection. A window handler that returns TRUE ends the emission before this
    // one, which is how a suppressed menu leaves menus_ unchanged.
    g_signal_connect(live_->view(), "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                       // Runs only when the window let a menu through; it is never shown here.
                       shown_.clear();
                       for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
                         shown_.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(at->data)));
                       }
                       ++menus_;
                       // TRUE tells the engine that the menu has been dealt with, so no popup
                       // opens to grab the pointer and disturb the next click.
                       return TRUE;
                     }),
                     nullptr);
    // The first load is over when this is connected, so loads_ counts loads that begin later, such
    // as a reload or a step in the history.
    g_signal_connect(live_->view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_STARTED) ++loads_;
                     }),
                     nullptr);
  }
  static void TearDownTestSuite() {
    // Deleting the window here, while the toolkit and the display are still up, runs its orderly
    // shutdown; a static object would end only after main.
    delete live_;
    live_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(live_->loaded()); }

  // Right-clicks at (x, y) and answers the items of the menu the engine would show, or none.
  static std::optional<std::vector<WebKitContextMenuAction>> right_click(double x, double y) {
    // The listener removes itself after one event and the counter is reset with each call, so a
    // right click is seen as exactly 1 however many came before it.
    live_->eval("window.menuAsked = 0; document.addEventListener('contextmenu', () => { window.menuAsked++; },"
                " {once: true}); return true;");
    const int before = menus_;
    click(live_->view(), 3, x, y);
    EXPECT_TRUE(run_until([] { return live_->eval("return window.menuAsked;") == "1"; }, 5s))
        << "the page never saw the click";
    // The engine asks for its menu right after the page's event; a round trip later it has.
    live_->eval("await new Promise((r) => requestAnimationFrame(r)); return true;");
    // The result is ignored on purpose: no menu is a valid answer. The 300 ms are the time a late
    // menu gets to arrive, and a call that ends in nullopt spends them in full.
    run_until([&] { return menus_ > before; }, 300ms);
    // Comparing the count, not shown_, tells no menu from an empty one; shown_ would still hold
    // the items of an earlier click.
    if (menus_ == before) return std::nullopt;
    return shown_;
  }

  static LiveWindow* live_;
  static inline std::vector<WebKitContextMenuAction> shown_;
  static inline int menus_ = 0;
  static inline int loads_ = 0;
};

LiveWindow* AppNotBrowser::live_ = nullptr;

bool has_navigation(const std::vector<WebKitContextMenuAction>& items) {
  for (const auto action : items) {
    if (action == WEBKIT_CONTEXT_MENU_ACTION_GO_BACK || action == WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD ||
        action == WEBKIT_CONTEXT_MENU_ACTION_STOP || action == WEBKIT_CONTEXT_MENU_ACTION_RELOAD) {
      return true;
    }
  }
  return false;
}

// Used to look for one editing item without fixing the whole menu, whose remaining items may
// differ between versions of the engine.
bool has(const std::vector<WebKitContextMenuAction>& items, WebKitContextMenuAction action) {
  return std::find(items.begin(), items.end(), action) != items.end();
}

TEST_F(AppNotBrowser, RightClickOffersNoNavigationOnlyEditing) {
  // On the page's plain ground: no menu at all.
  EXPECT_EQ(right_click(600, 400), std::nullopt);

  // In an editable field: its editing items, and nothing of a browser.
  live_->eval("document.getElementById('field').value = 'typed'; document.getElementById('field').focus(); return true;");
  // The point (60, 35) lies inside the field. It was given text and the focus first, so that the
  // engine has something to offer for selecting.
  const auto field = right_click(60, 35);
  ASSERT_TRUE(field.has_value());
  EXPECT_FALSE(has_navigation(*field));
  EXPECT_TRUE(has(*field, WEBKIT_CONTEXT_MENU_ACTION_PASTE));
  EXPECT_TRUE(has(*field, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL));

  // On selected text of the log: copy.
  live_->eval("document.activeElement.blur(); window.getSelection().selectAllChildren(document.getElementById('log'));"
              " return true;");
  // The log starts at y 100 in 30 px type, so (60, 115) falls on its selected line. The field was
  // blurred before, which keeps the selection and the menu from belonging to the input.
  const auto text = right_click(60, 115);
  ASSERT_TRUE(text.has_value());
  EXPECT_FALSE(has_navigation(*text));
  EXPECT_TRUE(has(*text, WEBKIT_CONTEXT_MENU_ACTION_COPY));
}

TEST_F(AppNotBrowser, ReloadHistoryAndZoomLeaveThePageAsItWas) {
  LiveWindow& live = *live_;
  // The marker lives in this document's global object. A reload or a navigation creates a new one,
  // so finding it again at the end shows that the page was not replaced.
  ASSERT_EQ(live.eval("window.kept = 'yes'; return window.kept;"), "\"yes\"");
  // The count so far is the baseline, since the window is shared with the other tests of the
  // suite.
  const int loads = loads_;
  GtkWindow* window = kivo_desktop::window::gtk_main_window(live.shell());
  const auto none = static_cast<GdkModifierType>(0);
  press_key(window, GDK_KEY_F5, none);
  press_key(window, GDK_KEY_r, GDK_CONTROL_MASK);
  press_key(window, GDK_KEY_R, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  press_key(window, GDK_KEY_Left, GDK_MOD1_MASK);
  press_key(window, GDK_KEY_plus, GDK_CONTROL_MASK);
  // Button 8 is the back button of a mouse. It goes to the web view, while the keys above go to
  // the top-level window, so both ways in are covered.
  click(live.view(), 8, 600, 400);
  // Whatever asks for it, the engine's own reload and history included.
  webkit_web_view_reload(live.view());
  webkit_web_view_go_back(live.view());
  // Loads start asynchronously, so an unwanted one would not show at once. The half second inside
  // the page gives it time to begin, and the main loop keeps running during the wait.
  EXPECT_EQ(live.eval("await new Promise((r) => setTimeout(r, 500)); return window.kept;"), "\"yes\"");
  EXPECT_EQ(loads_, loads);
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(live.view()), 1.0);
}

// The table pairs neighbours that differ in one modifier, because that is where a rule goes wrong:
// Left with Alt is history and refused, but Left with Control moves by a word and passes; r with
// Control is refused, but R with Shift is a typed capital.
TEST(BrowserGestures, KeysOfABrowserAreRefusedTypingIsNot) {
  using kivo_desktop::window::is_browser_key;
  const auto none = static_cast<GdkModifierType>(0);
  const auto control = GDK_CONTROL_MASK;
  const auto alt = GDK_MOD1_MASK;
  const auto shifted_control = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  struct Case {
    guint key;
    GdkModifierType state;
    bool refused;
  };
  for (const Case& c : {Case{GDK_KEY_F5, none, true}, Case{GDK_KEY_F5, control, true}, Case{GDK_KEY_r, control, true},
                        Case{GDK_KEY_R, shifted_control, true}, Case{GDK_KEY_Left, alt, true},
                        Case{GDK_KEY_Right, alt, true}, Case{GDK_KEY_plus, control, true},
                        Case{GDK_KEY_minus, control, true}, Case{GDK_KEY_0, control, true},
                        Case{GDK_KEY_Reload, none, true}, Case{GDK_KEY_Back, none, true},
                        // Typing, editing and moving in text stay the page's.
                        Case{GDK_KEY_r, none, false}, Case{GDK_KEY_R, GDK_SHIFT_MASK, false},
                        Case{GDK_KEY_Left, none, false}, Case{GDK_KEY_Left, control, false},
                        Case{GDK_KEY_0, none, false}, Case{GDK_KEY_minus, none, false},
                        Case{GDK_KEY_c, control, false}, Case{GDK_KEY_v, control, false},
                        Case{GDK_KEY_a, control, false}, Case{GDK_KEY_Escape, none, false}}) {
    EXPECT_EQ(is_browser_key(c.key, c.state), c.refused) << gdk_keyval_name(c.key) << " " << c.state;
  }
  // Under X11 buttons 8 and 9 are back and forward. Button 3 is the right button, which must get
  // through or no context menu could be asked for.
  EXPECT_TRUE(kivo_desktop::window::is_history_button(8));
  EXPECT_TRUE(kivo_desktop::window::is_history_button(9));
  EXPECT_FALSE(kivo_desktop::window::is_history_button(3));
}

TEST(BrowserGestures, AMenuKeepsItsEditingItemsAndNoStraySeparators) {
  // Builds a menu from a list in which NO_ACTION stands for a separator. The caller owns the
  // returned menu and has to unref it.
  auto menu_of = [](std::initializer_list<WebKitContextMenuAction> actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : actions) {
      webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                           ? webkit_context_menu_item_new_separator()
                                           : webkit_context_menu_item_new_from_stock_action(action));
    }
    return menu;
  };
  // Reads a menu back in the same notation: a separator reports NO_ACTION as its stock action, so
  // the result can be compared with a list like the one given to menu_of.
  auto left = [](WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> out;
    for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
      out.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(at->data)));
    }
    return out;
  };
  constexpr auto separator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

  WebKitContextMenu* page = menu_of({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                                     WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator,
                                     WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
  // False means that nothing worth showing is left. The separator among the refused items does not
  // count as content.
  EXPECT_FALSE(kivo_desktop::window::keep_editing_items(page));
  g_object_unref(page);

  WebKitContextMenu* field = menu_of({WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                      WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, separator,
                                      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, separator,
                                      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE});
  EXPECT_TRUE(kivo_desktop::window::keep_editing_items(field));
  // Nine entries go in and six come out: the last two are refused, and the separator before them
  // goes too because it would end the menu. The one between Delete and Select All still divides
  // two kept items and stays.
  EXPECT_EQ(left(field), (std::vector<WebKitContextMenuAction>{
                             WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                             WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, separator,
                             WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  g_object_unref(field);

  WebKitContextMenu* link = menu_of({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                                     WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, separator, separator,
                                     WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, separator,
                                     WEBKIT_CONTEXT_MENU_ACTION_COPY});
  EXPECT_TRUE(kivo_desktop::window::keep_editing_items(link));
  // The three link items at the front are refused, which would leave two separators leading the
  // menu, so both go. Of eight entries three remain, with the one separator that has an item on
  // each side.
  EXPECT_EQ(left(link), (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                                                              separator, WEBKIT_CONTEXT_MENU_ACTION_COPY}));
  g_object_unref(link);
}

}  // namespace
}  // namespace kivo_window_testing
