// Whether a URL lies inside the request scope of a call: the HTTP commands read each
// item's "url" as a URL pattern, the URL opener as a glob over the whole URL. Both
// refuse a URL that matches a denied item, then admit one that matches an allowed
// item.
//
// A scoped URL is read once, by `read_scoped_url`, and that reading is what the scope
// decides on and what is sent: a check and a transfer never read one text two ways.
#pragma once

#include "ostrel/base/url.hpp"
#include "ostrel/host/access.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::host {

// The URL as `url::Url` reads it, refusing what the parser would take only by dropping
// or escaping it: a blank or a control character anywhere in the text.
std::expected<url::Url, std::string> read_scoped_url(std::string_view text);

bool http_scope_admits(const CallScope& scope, const url::Url& url);
// A text that `read_scoped_url` refuses matches nothing.
bool opener_scope_admits(const CallScope& scope, std::string_view url);

}  // namespace ostrel::host
