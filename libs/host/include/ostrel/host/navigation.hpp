// Where a web view may go: its own pages stay in it; web and mail addresses open in
// the user's default handler; everything else is refused.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::host {

enum class Navigation { Load, OpenExternally, Refuse };

// `dev_origin` is the development server's origin ("http://localhost:5173") in a
// development build and empty otherwise: only then are its pages ours.
Navigation classify_navigation(std::string_view uri, std::string_view dev_origin = {});

// True for a page of the embedded web application (app://localhost/...).
bool is_app_page(std::string_view uri);

// True for one of the application's own pages: the embedded ones, and in a
// development build those of the development server.
bool is_local_page(std::string_view uri, std::string_view dev_origin);

// "scheme://host[:port]" of a URL, without a trailing slash.
std::string origin_of(std::string_view url);

}  // namespace ostrel::host
