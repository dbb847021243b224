#pragma once
// What would make the window behave like a browser, and is refused: the engine's navigation
// items in its context menu, the reload, history and zoom keys, and the mouse's back and forward
// buttons. Editing stays as in any application: cut, copy, paste and select all, and the
// spelling suggestions of an editable field.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kivo_desktop::window {

// Whether the engine's menu may offer `action`.
[[nodiscard]] bool is_kept_menu_action(WebKitContextMenuAction action);

// Removes every item `is_kept_menu_action` refuses, and the separators left at the ends or next
// to each other. Answers whether anything is left to show.
bool keep_editing_items(WebKitContextMenu* menu);

// Whether a key press with `keyval` and `state` asks for a reload, a page of the history or a
// zoom step.
[[nodiscard]] bool is_browser_key(guint keyval, GdkModifierType state);

// Whether a mouse button is one of the back and forward buttons.
[[nodiscard]] bool is_history_button(guint button);

}  // namespace kivo_desktop::window
