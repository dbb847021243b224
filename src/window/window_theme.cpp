/*
 * Chooses between a light and a dark theme, keeps the choice as one word in a file, and paints the
 * matching colour under a widget. Reading falls through in steps: the stored word if it is a known
 * one, else the desktop's settings. Writing and reading share the same two words, so `word_of` and
 * `theme_from_word` must change together. No state is held between calls.
 */
#include "window/window_theme.hpp"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <numbers>

namespace kivo_desktop::window {

Colour background_of(Theme theme) {
  // #e9ecef and #1d1f28
  return theme == Theme::dark ? Colour{0x1d / 255.0, 0x1f / 255.0, 0x28 / 255.0}
                              : Colour{0xe9 / 255.0, 0xec / 255.0, 0xef / 255.0};
}

std::optional<Theme> theme_from_word(std::string_view word) {
  if (word == "dark") return Theme::dark;
  if (word == "light") return Theme::light;
  return std::nullopt;
}

std::string_view word_of(Theme theme) { return theme == Theme::dark ? "dark" : "light"; }

Theme desktop_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return Theme::light;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // The name is copied before `g_free`, because `g_object_get` hands over an allocated string.
  const std::string theme_name = name != nullptr ? name : "";
  g_free(name);
  const auto ends_dark = [](std::string_view text) {
    // The length is tested first: for a shorter name `size() - 5` would wrap round and `substr`
    // would throw.
    return text.size() >= 5 && g_ascii_strcasecmp(std::string(text.substr(text.size() - 5)).c_str(), "-dark") == 0;
  };
  const char* forced = g_getenv("GTK_THEME");
  // Matches a value such as "Adwaita:dark"; unlike the theme name, this is compared with case.
  const bool forced_dark = forced != nullptr && std::string_view(forced).find(":dark") != std::string_view::npos;
  return prefer_dark || ends_dark(theme_name) || forced_dark ? Theme::dark : Theme::light;
}

Theme remembered_theme(const std::string& file) {
  std::ifstream in(file);
  std::string word;
  if (in && std::getline(in, word)) {
    // The match is exact, so "Dark" or an empty line also leads to the desktop's theme.
    if (auto theme = theme_from_word(word)) return *theme;
  }
  return desktop_theme();
}

void remember_theme(const std::string& file, Theme theme) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  std::ofstream out(file, std::ios::trunc);
  out << word_of(theme) << '\n';
}

void paint_background(GtkWidget* widget, cairo_t* cr, Theme theme, double radius) {
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const Colour colour = background_of(theme);
  cairo_save(cr);
  // SOURCE replaces pixels instead of blending, without which painting with alpha 0 would clear
  // nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(widget)) != FALSE &&
                          gtk_widget_get_visual(widget) == gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
  if (composited) {
    // Clear, then the rounded rectangle the page cuts itself to.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    // Arcs wider than half a side would overlap: radius 20 on a 30 by 100 widget becomes 15.
    const double r = std::min({radius, width / 2, height / 2});
    constexpr double quarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    // Angles grow clockwise here since y points down; cairo joins the four corner arcs with
    // straight edges.
    cairo_arc(cr, width - r, r, r, -quarter, 0);
    cairo_arc(cr, width - r, height - r, r, 0, quarter);
    cairo_arc(cr, r, height - r, r, quarter, 2 * quarter);
    cairo_arc(cr, r, r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
    cairo_fill(cr);
  } else {
    // Without a compositor transparency shows as black: fill the whole window.
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

}  // namespace kivo_desktop::window
