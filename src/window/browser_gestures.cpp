/*
 * Decides which context menu items, key presses and mouse buttons count as browser gestures. The
 * menu is edited in place in two passes, first by stock action, then for stray separators. The key
 * and button tests only answer yes or no and keep no state, so acting on the answer is left to the
 * caller.
 */
#include "window/browser_gestures.hpp"

namespace kivo_desktop::window {

bool is_kept_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    // Anything unlisted is refused, including custom items and any action a later engine adds.
    default:
      return false;
  }
}

bool keep_editing_items(WebKitContextMenu* menu) {
  // Walk a copy of the list: removing an item changes the menu's own.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (!is_kept_menu_action(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // Separators only between two kept groups.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  // `pending` is the last separator kept with no item after it yet. With separator, Copy,
  // separator, separator, the first goes because no item precedes it, the second becomes pending,
  // the third goes as its neighbour, and the second goes after the loop, leaving Copy alone.
  bool after_item = false;
  WebKitContextMenuItem* pending = nullptr;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    if (!webkit_context_menu_item_is_separator(item)) {
      after_item = true;
      pending = nullptr;
      continue;
    }
    if (!after_item || pending != nullptr) {
      webkit_context_menu_remove(menu, item);
    } else {
      pending = item;
    }
  }
  if (pending != nullptr) webkit_context_menu_remove(menu, pending);
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) > 0;
}

bool is_browser_key(guint keyval, GdkModifierType state) {
  // Masks out Caps Lock and Num Lock, so a lock left on doesn't change the answer.
  const auto modifiers = static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
  const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
  const bool alt = (modifiers & GDK_MOD1_MASK) != 0;
  switch (keyval) {
    // Reload, with or without modifiers, and the keyboard's own browser keys.
    case GDK_KEY_F5:
    case GDK_KEY_Reload:
    case GDK_KEY_Refresh:
    case GDK_KEY_Stop:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
    case GDK_KEY_HomePage:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut:
      return true;
    case GDK_KEY_r:
    case GDK_KEY_R:
      // Shift isn't tested, so Ctrl+Shift+R matches too; Shift or Caps Lock is what yields the
      // capital key value.
      return control && !alt;
    // History: Alt with an arrow or Home.
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Home:
      // Without Alt these keys move the caret, so they must pass.
      return alt && !control;
    // Zoom steps and zoom reset.
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return control && !alt;
    default:
      return false;
  }
}

bool is_history_button(guint button) { return button == 8 || button == 9; }

}  // namespace kivo_desktop::window
