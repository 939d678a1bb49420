// The web view's own context menu, cut down to editing: a right click offers cut, copy,
// paste and select all where they apply (text fields, selections), never navigation or a
// reload, which would throw the application away mid-recording.
#pragma once

#include <webkit2/webkit2.h>

namespace ostrel::host {

void limit_context_menu_to_editing(WebKitWebView* view);

}  // namespace ostrel::host
