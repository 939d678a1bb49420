// Finishing a custom-scheme request: a response over a stream, or an error.
#pragma once

#include "ostrel/host/glib_ptr.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace ostrel::host {

using StreamPtr = GObjectPtr<GInputStream>;
using HeadersPtr = GlibPtr<SoupMessageHeaders, soup_message_headers_unref>;

// A stream over bytes it owns.
StreamPtr stream_of(std::string bytes);

// Response headers to fill in.
HeadersPtr response_headers();

void finish_request(WebKitURISchemeRequest* request, StreamPtr stream, gint64 length, guint status,
                    std::string_view type, HeadersPtr headers);

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message);

}  // namespace ostrel::host
