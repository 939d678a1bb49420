// app://localhost/...: the embedded web application.
#include "app_impl.hpp"
#include "scheme_response.hpp"

namespace ostrel::host {

// Serves the embedded pages from the configured assets. The handler gets `app` as a bare pointer
// with no destroy callback, so it must outlive the context's requests.
void register_app_scheme(App::Impl& app) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, std::string(kAppScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<App::Impl*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto response = serve_app_path(*impl->config.assets, impl->config.security.csp, path ? path : "/");
        // Any failure to serve the path reaches the page as a not-found error carrying the
        // response's text.
        if (!response) return fail_request(request, G_IO_ERROR_NOT_FOUND, response.error());
        auto headers = response_headers();
        if (response->csp)
          soup_message_headers_append(headers.get(), "Content-Security-Policy", response->csp->c_str());
        // Read before the next call moves the body away, since argument evaluation order is
        // unspecified.
        const auto length = static_cast<gint64>(response->body.size());
        finish_request(request, stream_of(std::move(response->body)), length, 200, response->content_type,
                       std::move(headers));
      },
      &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure keeps these pages from counting as mixed content; CORS-enabled lets cross-origin
  // requests to the scheme be made under CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
}

}  // namespace ostrel::host
