#pragma once
// The window's own background: the theme's background colour, painted beneath the page so that
// the window never shows an empty (black) frame while the page is still loading. The theme is
// the one the page applied last (remembered in a small file beside the profile), else the
// desktop's preference, which the page follows too when it has no stored choice.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::window {

enum class Theme { light, dark };

struct Colour {
  double red;
  double green;
  double blue;
};

// The page's background colour of each theme ("--background").
[[nodiscard]] Colour background_of(Theme theme);

[[nodiscard]] std::optional<Theme> theme_from_word(std::string_view word);
[[nodiscard]] std::string_view word_of(Theme theme);

// The theme the desktop asks applications for.
[[nodiscard]] Theme desktop_theme();

// The theme stored in `file`, else the desktop's.
[[nodiscard]] Theme remembered_theme(const std::string& file);
// Stores `theme` in `file` (creating its folder); a failure is ignored: the next start then
// paints the desktop's theme for a moment.
void remember_theme(const std::string& file, Theme theme);

// Paints `theme`'s background over the whole of `widget`, cut to corners of `radius` pixels
// when the screen can show transparent windows.
void paint_background(GtkWidget* widget, cairo_t* cr, Theme theme, double radius);

}  // namespace kivo_desktop::window
