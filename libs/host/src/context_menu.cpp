/*
 * Removes every item from a view's context menu that is not an editing action, before the menu is
 * shown. The signal handler walks the items once, notes what has to go, and removes it afterwards.
 */
#include "context_menu.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace ostrel::host {
namespace {

// A stock action missing from this list disappears from the menu.
constexpr std::array kEditing{
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    // offered only once the debug gate has opened the developer tools
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
};

bool editing(WebKitContextMenuItem* item) {
  // Items that are not stock ones report the custom action, which is not listed, so they are
  // dropped as well.
  const auto action = webkit_context_menu_item_get_stock_action(item);
  return std::find(kEditing.begin(), kEditing.end(), action) != kEditing.end();
}

// Keeps the editing items and one separator between groups of them; true (no menu at
// all) when none is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Collected first, because removing items during the walk would change the list being walked.
  std::vector<WebKitContextMenuItem*> drop;
  bool separator_allowed = false;
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // A separator is held back until an editing item follows it. Back, separator, Copy,
      // separator, Reload leaves just Copy.
      if (separator_allowed && !pending_separator) pending_separator = item;
      else drop.push_back(item);
      continue;
    }
    if (!editing(item)) {
      drop.push_back(item);
      continue;
    }
    pending_separator = nullptr;
    separator_allowed = true;
  }
  // No editing item came after this separator, so it would end the menu.
  if (pending_separator) drop.push_back(pending_separator);
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void limit_context_menu_to_editing(WebKitWebView* view) {
  // Connected for this one view; each further view needs its own call.
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace ostrel::host
