#include "window/caret_blink.hpp"

#include <algorithm>
#include <utility>

namespace kivo_desktop::window {

namespace {

constexpr const char* blink = "gtk-cursor-blink";
constexpr const char* blink_period = "gtk-cursor-blink-time";
constexpr const char* blink_timeout = "gtk-cursor-blink-timeout";

bool desktop_blinks(GtkSettings* settings) {
  gboolean on = TRUE;
  g_object_get(settings, blink, &on, nullptr);
  return on != FALSE;
}

gint64 timeout_us(GtkSettings* settings) {
  gint seconds = 10;
  g_object_get(settings, blink_timeout, &seconds, nullptr);
  return static_cast<gint64>(std::max(seconds, 1)) * G_USEC_PER_SEC;
}

}  // namespace

std::string_view caret_script() {
  // The engine leaves the caret as it was, shown or not, when the blink period changes, and
  // starts its blink anew, shown, only when the selection changes (setting the same one again
  // is no change): the selection is cleared and set back.
  return R"js((() => {
  'use strict';
  let composing = false;
  document.addEventListener('compositionstart', () => { composing = true; }, true);
  document.addEventListener('compositionend', () => { composing = false; }, true);
  globalThis.kivoShowCaret = () => {
    const field = document.activeElement;
    if (composing || !field || typeof field.setSelectionRange !== 'function') return;
    try {
      const { selectionStart: start, selectionEnd: end, selectionDirection: direction } = field;
      if (start === null) return;
      getSelection().removeAllRanges();
      field.setSelectionRange(start, end, direction);
    } catch (_) {}
  };
})();)js";
}

CaretBlink::CaretBlink(std::function<void()> show_caret)
    : settings_(gtk_settings_get_default()), show_caret_(std::move(show_caret)) {
  if (settings_ == nullptr) return;
  g_object_ref(settings_);
  blinks_ = desktop_blinks(settings_);
  if (blinks_) input();
  else rest();
}

CaretBlink::~CaretBlink() {
  if (timer_ != 0) g_source_remove(timer_);
  if (settings_ == nullptr) return;
  // The settings outlive the window: they go back to the desktop's.
  if (resting_) {
    gtk_settings_reset_property(settings_, blink_period);
    if (!blinks_) gtk_settings_reset_property(settings_, blink);
  }
  g_object_unref(settings_);
}

void CaretBlink::input() {
  if (settings_ == nullptr || !blinks_) return;
  last_input_ = g_get_monotonic_time();
  if (resting_) {
    // Back to the desktop's own period.
    gtk_settings_reset_property(settings_, blink_period);
    resting_ = false;
  }
  if (timer_ == 0) arm(timeout_us(settings_));
}

void CaretBlink::arm(gint64 after_us) {
  // Keys come many times a second: one timer for the timeout, which looks again at the last
  // input when it runs, rather than one made anew on every key.
  // A desktop may set a timeout of years ("never stop"): the timer looks again after a day.
  constexpr gint64 day_ms = 24 * 60 * 60 * 1000;
  timer_ = g_timeout_add(static_cast<guint>(std::min((after_us + 999) / 1000, day_ms)), +[](gpointer data) -> gboolean {
    auto* self = static_cast<CaretBlink*>(data);
    self->timer_ = 0;
    const gint64 left = self->last_input_ + timeout_us(self->settings_) - g_get_monotonic_time();
    if (left > 0) self->arm(left);
    else self->rest();
    return G_SOURCE_REMOVE;
  }, this);
}

void CaretBlink::rest() {
  resting_ = true;
  if (!blinks_) g_object_set(settings_, blink, TRUE, nullptr);
  g_object_set(settings_, blink_period, resting_period, nullptr);
  if (show_caret_) show_caret_();
}

}  // namespace kivo_desktop::window
