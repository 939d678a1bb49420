#include "scheme_response.hpp"

namespace ostrel::host {

GInputStream* stream_of(std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  g_autoptr(GBytes) b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  return g_memory_input_stream_new_from_bytes(b);
}

void finish_request(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
                    std::string_view type, SoupMessageHeaders* headers) {
  g_autoptr(GInputStream) body = stream;
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  g_autoptr(GError) err = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
}

}  // namespace ostrel::host
