// Where a web view may go: its own pages stay in it; web and mail addresses open in
// the user's default handler; everything else is refused. New windows of our pages for
// our account callback page or the identity tenant become popups related to their opener.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host {

enum class Navigation { Load, OpenExternally, Refuse };

// `dev_origin` is the development server's origin ("http://localhost:5173") in a
// development build and empty otherwise: only then are its pages ours.
Navigation classify_navigation(std::string_view uri, std::string_view dev_origin = {});

enum class NewWindow { Popup, OpenExternally, Refuse };

// The page an account-connection popup ends on: it posts its query back to its opener.
inline constexpr std::string_view kAccountCallbackPath = "/logto-account-callback.html";

// What a popup may show: our account callback page, and the pages of one of
// `popup_origins` (the identity tenant's: same scheme, host and port as it is configured).
bool popup_may_show(std::string_view uri, std::string_view dev_origin, const std::vector<std::string>& popup_origins);

// A new-window request (window.open, a link with a target) of the page `opener_page`
// for `target`: one of our pages may open what a popup may show, as a popup related to
// it, so the popup can post back to it. Everything else goes where navigation would
// send it: web addresses to the user's browser.
NewWindow classify_new_window(std::string_view opener_page, std::string_view target, std::string_view dev_origin,
                              const std::vector<std::string>& popup_origins);

// Where a popup may go: only what a popup may show loads in it (and the blank page it
// starts with); other web, mail and phone addresses go to their handler; the rest,
// our other pages included, is refused. So no page of another site can bring our
// callback page up with a query of its choosing.
Navigation classify_popup_navigation(std::string_view uri, std::string_view dev_origin,
                                     const std::vector<std::string>& popup_origins);

// Same scheme, host and port, read as a browser reads URLs; false when either has no host.
bool same_origin(std::string_view a, std::string_view b);

// True for a page of the embedded web application (app://localhost/...).
bool is_app_page(std::string_view uri);

// True for one of the application's own pages: the embedded ones, and in a
// development build those of the development server.
bool is_local_page(std::string_view uri, std::string_view dev_origin);

// "scheme://host[:port]" of a URL, without a trailing slash.
std::string origin_of(std::string_view url);

}  // namespace ostrel::host
