// Finishing a custom-scheme request: a response over a stream, or an error.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace ostrel::host {

// A stream over bytes it owns.
GInputStream* stream_of(std::string bytes);

// Takes ownership of `stream` and `headers`.
void finish_request(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
                    std::string_view type, SoupMessageHeaders* headers);

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message);

}  // namespace ostrel::host
