// The caret of a focused field as a GTK entry shows it: blinking after a key, steady and shown
// once the desktop's blink timeout has passed without input, and blinking again at the next key;
// at rest the engine draws nothing more.

#include "harness.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kivo_window_testing {
namespace {

using kivo_desktop::window::CaretBlink;
using kivo_desktop::window::MapAssetSource;
using kivo_desktop::window::ServedAsset;

// A large field whose caret is the only red on the page.
constexpr int field_x = 20;
constexpr int field_y = 20;
constexpr int field_width = 300;
constexpr int field_height = 120;

std::shared_ptr<const MapAssetSource> field_page() {
  return std::make_shared<MapAssetSource>(std::map<std::string, ServedAsset, std::less<>>{
      {"/index.html",
       html("<!doctype html><html><body style=\"margin:0;background:#fff\">"
            "<textarea id=\"field\" style=\"position:absolute;left:20px;top:20px;width:300px;height:120px;"
            "margin:0;padding:8px;border:0;outline:0;resize:none;background:#fff;color:#000;"
            "font:48px monospace;caret-color:#f00\"></textarea></body></html>")}});
}

// Whether the field shows its caret on the screen now.
bool caret_shown(WebKitWebView* view) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(view)), field_x, field_y,
                                               field_width, field_height);
  if (shot == nullptr) return false;
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  int red = 0;
  for (int y = 0; y < field_height; ++y) {
    for (int x = 0; x < field_width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] > 180 && p[1] < 90 && p[2] < 90) ++red;
    }
  }
  g_object_unref(shot);
  return red >= 20;
}

// How many times the engine's page processes started by this one have given up the processor
// to wait: drawing a frame wakes them each time, resting they sleep.
long page_process_wakes() {
  long total = 0;
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name.rfind("WebKitWebProces", 0) != 0) continue;
    std::ifstream status(entry.path() / "status");
    bool ours = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) ours = line.substr(line.find_first_not_of(" \t", 5)) == parent;
      if (ours && line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
  }
  return total;
}

// Looks at the screen every 40 ms for `span`: how often the caret showed and how often not, how
// many times the window drew the view, and how often the page's process woke, meanwhile.
struct Looks {
  int shown = 0;
  int hidden = 0;
  int draws = 0;
  long wakes = 0;
};
// A page drawn on every frame wakes its process's main thread on each one: some 90 times in the
// 1.5 s watched. A resting one hardly wakes, though a loaded machine's other work (timers, the
// engine's own housekeeping) has been seen to add up to 35: half of every frame tells them apart.
constexpr long resting_wakes = 45;
Looks watch(WebKitWebView* view, std::chrono::milliseconds span) {
  Looks looks;
  const gulong handler = g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                                            ++*static_cast<int*>(data);
                                            return FALSE;
                                          }),
                                          &looks.draws);
  const long woken = page_process_wakes();
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    const auto next = std::chrono::steady_clock::now() + 40ms;
    run_until([&] { return std::chrono::steady_clock::now() >= next; }, 60ms);
    ++(caret_shown(view) ? looks.shown : looks.hidden);
  }
  looks.wakes = page_process_wakes() - woken;
  g_signal_handler_disconnect(view, handler);
  return looks;
}

gint blink_period() {
  gint period = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-time", &period, nullptr);
  return period;
}

TEST(Caret, BlinksAfterAKeyRestsShownAfterTheDesktopsTimeoutAndBlinksAgainAtTheNextKey) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-cursor-blink-timeout", 2, nullptr);
  const gint desktop_period = blink_period();
  {
    LiveWindow live(field_page());
    GtkWindow* window = kivo_desktop::window::gtk_main_window(live.shell());
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(live.view()));
    const CaretBlink& caret = *live.shell().impl().caret;
    // The field as the caret comes to rest: empty, with a draft and the caret inside it, or
    // while an input method composes text there (the caret is then left alone: moving the
    // selection would end the composition).
    struct Case {
      const char* name;
      const char* set_up;
      bool erase;      // the first key is taken back, leaving the field as set up
      bool composing;
      const char* after;  // the field's value after the case's keys
    } cases[] = {
        {"empty", "field.value = ''; field.setSelectionRange(0, 0);", true, false, "\"b\""},
        {"draft", "field.value = 'draft'; field.setSelectionRange(2, 2, 'backward');", false, false, "\"drabaft\""},
        {"composing", "field.value = ''; field.setSelectionRange(0, 0);", true, true, "\"b\""},
    };
    live.eval("window.selectionChanges = 0; document.addEventListener('selectionchange', () => window.selectionChanges++);"
              " document.addEventListener('input', () => window.inputs++); return null;");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      live.eval(std::string("const field = document.getElementById('field'); field.focus(); ") + c.set_up +
                " window.inputs = 0; return null;");

      // A key: the caret blinks with the desktop's period (1200 ms by default: 600 ms each way).
      press_key(window, GDK_KEY_a, static_cast<GdkModifierType>(0));
      if (c.erase) press_key(window, GDK_KEY_BackSpace, static_cast<GdkModifierType>(0));
      EXPECT_FALSE(caret.resting());
      EXPECT_EQ(blink_period(), desktop_period);
      // Watching the caret blink once is enough: it is the engine's own doing.
      const bool first = &c == &cases[0];
      if (first) {
        const Looks blinking = watch(live.view(), 1500ms);
        EXPECT_GT(blinking.shown, 0);
        EXPECT_GT(blinking.hidden, 0);
      }
      if (c.composing) {
        live.eval("document.getElementById('field').dispatchEvent(new CompositionEvent('compositionstart', "
                  "{ bubbles: true })); return null;");
      }
      // Counted from after the keys' own selection changes, each told in a task of its own.
      const std::string typed = c.erase ? "2" : "1";
      ASSERT_TRUE(run_until([&] { return live.eval("return window.inputs;") == typed; }, 5s));
      live.eval("await new Promise((done) => setTimeout(done, 0)); window.selectionChanges = 0; return null;");

      // Two seconds without input: the caret rests, shown, and the window draws nothing more.
      ASSERT_TRUE(run_until([&] { return caret.resting(); }, 5s));
      EXPECT_EQ(blink_period(), CaretBlink::resting_period);
      watch(live.view(), 200ms);  // the engine takes the new period and shows the caret
      const Looks resting = watch(live.view(), 1500ms);
      if (c.composing) {
        EXPECT_EQ(live.eval("return window.selectionChanges;"), "0");
        live.eval("document.getElementById('field').dispatchEvent(new CompositionEvent('compositionend', "
                  "{ bubbles: true })); return null;");
      } else {
        EXPECT_EQ(resting.hidden, 0) << resting.shown << " shown";
      }
      EXPECT_LE(resting.draws, 1);
      EXPECT_LE(resting.wakes, resting_wakes);

      // The next key: blinking again, and the field took the keys where its caret was.
      press_key(window, GDK_KEY_b, static_cast<GdkModifierType>(0));
      EXPECT_FALSE(caret.resting());
      EXPECT_EQ(blink_period(), desktop_period);
      if (first) {
        const Looks blinking = watch(live.view(), 1500ms);
        EXPECT_GT(blinking.shown, 0);
        EXPECT_GT(blinking.hidden, 0);
      }
      EXPECT_EQ(live.eval("return document.getElementById('field').value;"), c.after);
    }
  }
  // The window's end gives the desktop its settings back.
  EXPECT_EQ(blink_period(), desktop_period);
  gtk_settings_reset_property(settings, "gtk-cursor-blink-timeout");
}

// A desktop that turns blinking off gets the resting caret from the start: with blinking off
// the engine would draw the page on every frame.
TEST(Caret, WithBlinkingOffOnTheDesktopTheCaretIsSteadyAndDrawnOnce) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-cursor-blink", FALSE, nullptr);
  {
    LiveWindow live(field_page());
    GtkWindow* window = kivo_desktop::window::gtk_main_window(live.shell());
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(live.view()));
    live.eval("document.getElementById('field').focus(); return null;");
    press_key(window, GDK_KEY_a, static_cast<GdkModifierType>(0));
    EXPECT_TRUE(live.shell().impl().caret->resting());
    watch(live.view(), 200ms);
    const Looks steady = watch(live.view(), 1500ms);
    EXPECT_EQ(steady.hidden, 0) << steady.shown << " shown";
    EXPECT_LE(steady.draws, 1);
    EXPECT_LE(steady.wakes, resting_wakes);
  }
  gtk_settings_reset_property(settings, "gtk-cursor-blink");
}

}  // namespace
}  // namespace kivo_window_testing
