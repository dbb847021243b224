#pragma once
// The caret as a GTK entry shows it: blinking while a person types or clicks, and steady once
// the desktop's blink timeout (`gtk-cursor-blink-timeout`, in seconds) has passed without input,
// until the next key or click. The engine takes the desktop's `gtk-cursor-blink` and
// `gtk-cursor-blink-time` from the window's GtkSettings, but not the timeout; and with blinking
// turned off it draws the page on every frame. So the caret rests as one that blinks with a
// period too long to end, which the engine draws once; a desktop that turns blinking off gets
// that steady caret from the start.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace kivo_desktop::window {

// The page's half, for an isolated script world of the top frame, put in before the page's own
// scripts: `kivoShowCaret()` shows the focused field's caret again from the start of a blink,
// leaving its focus, value and selected text as they were, and does nothing while an input
// method composes text there (moving the selection would end the composition).
[[nodiscard]] std::string_view caret_script();
inline constexpr std::string_view show_caret_call = "kivoShowCaret();";

class CaretBlink {
 public:
  // The blink period the caret rests with, in milliseconds: the longest GTK allows.
  static constexpr gint resting_period = G_MAXINT;

  // `show_caret` asks the page to show its caret again from the start of a blink, so that the
  // period set when the caret comes to rest begins with the caret shown.
  explicit CaretBlink(std::function<void()> show_caret);
  ~CaretBlink();
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

  // A key or a click in the window: the caret blinks as the desktop says until the timeout
  // passes again.
  void input();
  [[nodiscard]] bool resting() const { return resting_; }

 private:
  void rest();
  void arm(gint64 after_us);

  GtkSettings* settings_ = nullptr;
  std::function<void()> show_caret_;
  bool blinks_ = true;  // what the desktop says, when the window was made
  gint64 last_input_ = 0;  // g_get_monotonic_time
  guint timer_ = 0;
  bool resting_ = false;
};

}  // namespace kivo_desktop::window
