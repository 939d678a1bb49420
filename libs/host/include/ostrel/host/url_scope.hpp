// Whether a URL lies inside the request scope of a call: the HTTP commands read each
// item's "url" as a URL pattern, the URL opener as a glob over the whole URL. Both
// refuse a URL that matches a denied item, then admit one that matches an allowed
// item. A URL that does not parse strictly (control characters, blanks, no scheme)
// matches nothing.
#pragma once

#include "ostrel/host/access.hpp"

#include <string_view>

namespace ostrel::host {

bool http_scope_admits(const CallScope& scope, std::string_view url);
bool opener_scope_admits(const CallScope& scope, std::string_view url);

}  // namespace ostrel::host
