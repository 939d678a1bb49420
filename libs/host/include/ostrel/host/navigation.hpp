// Where a web view may go: its own pages stay in it; web and mail addresses open in
// the user's default handler; everything else is refused.
#pragma once

#include <string_view>

namespace ostrel::host {

enum class Navigation { Load, OpenExternally, Refuse };

Navigation classify_navigation(std::string_view uri);

// True for a page of the embedded web application (app://localhost/...).
bool is_app_page(std::string_view uri);

}  // namespace ostrel::host
