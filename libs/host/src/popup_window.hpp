// A window that one of our pages opened (window.open, a link with a target) for our
// account callback page or a page of the identity tenant. Its web view is related to
// the opener's, so the page in it has its opener and can post back to it; WebKit gives
// it the opener's content manager too, but no code of the bridge runs in it. Only the
// tenant's pages and our callback page load in it. It is gone when its page closes it
// or the user does.
#pragma once

#include "app_impl.hpp"

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace ostrel::host {

// Whether the page `opener_page` may have `target` in a popup; when not, the request
// is dropped and a web or mail address goes to the desktop's handler instead.
bool admit_new_window(const App::Impl& app, std::string_view opener_page, const std::string& target);

// The popup's view, for the opener's "create" signal to return; its window shows once
// WebKit says the page is ready to be shown.
WebKitWebView* open_popup(App::Impl* app, WebKitWebView* opener, GtkWindow* opener_window);

}  // namespace ostrel::host
