/*
 * Ends a custom-scheme request in one of two ways: finish_request sends a stream with status, type
 * and headers, and fail_request sends a GIO error. The stream can come from stream_of and the
 * headers from response_headers.
 */
#include "scheme_response.hpp"

namespace ostrel::host {

StreamPtr stream_of(std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  // GBytes points into the string without copying it. The free function deletes the string with
  // the last reference, so the stream may outlive this call.
  g_autoptr(GBytes) b = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  return StreamPtr(g_memory_input_stream_new_from_bytes(b));
}

HeadersPtr response_headers() { return HeadersPtr(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE)); }

void finish_request(WebKitURISchemeRequest* request, StreamPtr stream, gint64 length, guint status,
                    std::string_view type, HeadersPtr headers) {
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream.get(), length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // A string_view need not end in a NUL, so a temporary string supplies one.
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers.release());  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  g_autoptr(GError) err = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
}

}  // namespace ostrel::host
