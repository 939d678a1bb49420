// asset://localhost/<absolute path, percent-encoded>: local media inside the asset
// scope, with byte ranges so audio can seek.
#include "app_impl.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/base/log.hpp"
#include "range_stream.hpp"
#include "scheme_response.hpp"

#include <memory>

namespace ostrel::host {
namespace {

// Log target for the warnings below: refused assets and a media server that did not start.
constexpr std::string_view kTarget = "ostrel_host";

// A script evaluated in the requesting view answers only after the messages sent to it
// before: its answer confirms that the page has taken the body that far.
Acknowledge acknowledged_by(WebKitWebView* view) {
  // GObject records the address of a GWeakRef, so it must not move. It lives on the heap, shared
  // by the copies of the returned function, and has to be cleared before its memory is freed.
  std::shared_ptr<GWeakRef> weak(new GWeakRef, [](GWeakRef* w) {
    g_weak_ref_clear(w);
    delete w;
  });
  g_weak_ref_init(weak.get(), view);
  return [weak](std::function<void()> caught_up) {
    // Shared because two places may need it: the task posted to the UI thread, and the fallback
    // below when posting fails.
    auto confirm = std::make_shared<std::function<void()>>(std::move(caught_up));
    const bool posted = App::on_ui([weak, confirm] {
      // Yields a strong reference or null, so the view cannot be destroyed during this call. If it
      // is already gone, the answer is given at once, or the caller would wait for a page that no
      // longer exists.
      g_autoptr(WebKitWebView) target = static_cast<WebKitWebView*>(g_weak_ref_get(weak.get()));
      if (!target) return (*confirm)();
      webkit_web_view_evaluate_javascript(
          target, "0", 1, nullptr, nullptr, nullptr,
          [](GObject* object, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made for the user data pointer, so it is freed when the
            // callback returns.
            std::unique_ptr<std::shared_ptr<std::function<void()>>> done(
                static_cast<std::shared_ptr<std::function<void()>>*>(data));
            // The value is not used, and errors are not asked for: a script that failed counts as
            // an answer too, so the caller is still told.
            g_autoptr(JSCValue) value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
            (**done)();
          },
          new std::shared_ptr<std::function<void()>>(confirm));
    });
    if (!posted) (*confirm)();  // the UI is going: nothing is left to wait for
  };
}

// Gives each refusal its own GIO code for the failed request. The switch has no default, so a
// compiler's switch warning can point out a cause added later; the last return covers values
// outside the enumerators.
GIOErrorEnum error_of(AssetRefusal::Cause cause) {
  switch (cause) {
    case AssetRefusal::Cause::BadPath: return G_IO_ERROR_INVALID_ARGUMENT;
    case AssetRefusal::Cause::Missing: return G_IO_ERROR_NOT_FOUND;
    case AssetRefusal::Cause::Outside: return G_IO_ERROR_PERMISSION_DENIED;
    case AssetRefusal::Cause::NotAFile: return G_IO_ERROR_NOT_REGULAR_FILE;
    case AssetRefusal::Cause::Unreadable: return G_IO_ERROR_FAILED;
  }
  return G_IO_ERROR_FAILED;
}

// Decodes the path, opens it through the scope, then answers with the whole file, one range or a
// range error. Every way out finishes or fails the request exactly once.
void serve_asset(WebKitURISchemeRequest* request, App::Impl& impl) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  auto decoded = decode_asset_path(raw ? raw : "");
  if (!decoded) return fail_request(request, G_IO_ERROR_INVALID_ARGUMENT, decoded.error());
  const std::filesystem::path requested = std::move(*decoded);
  auto file = impl.scope.open(requested);
  if (!file) {
    log::warn(kTarget, "refused asset {}: {}", requested.string(), file.error().text);
    return fail_request(request, error_of(file.error().cause), file.error().text);
  }
  // Range limits, Content-Range and the body length all come from this one value, so they agree
  // with each other even if the file grows meanwhile.
  const std::uint64_t size = file->size();
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = in ? soup_message_headers_get_one(in, "Range") : nullptr;
  // Two levels of result: an error means 416, a success without a range means the whole file with
  // 200, and a success with a range means 206.
  auto range = parse_range(range_header ? range_header : "", size);
  auto headers = response_headers();
  soup_message_headers_append(headers.get(), "Accept-Ranges", "bytes");
  // A recording read once is not kept in the web view's memory cache: it can be
  // hundreds of megabytes, and it changes while it records.
  soup_message_headers_append(headers.get(), "Cache-Control", "no-store");
  soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_append(headers.get(), "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  // Uses the resolved path, so a link named a.mp3 that leads to b.wav is served as audio/wav.
  const auto type = content_type(file->path().string());
  if (!range) {
    soup_message_headers_append(headers.get(), "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    return finish_request(request, stream_of(""), 0, 416, type, std::move(headers));
  }
  // From here file no longer closes the descriptor. Both returns below hand it to a range stream;
  // a new early return between them would have to close it.
  const int fd = file->release();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // Without a view there is nobody to ask, so the stream gets an empty function.
  Acknowledge acknowledge = view ? acknowledged_by(view) : Acknowledge{};
  // The file is never read here, on the UI thread: the stream reads it on its own.
  if (!*range)
    return finish_request(request, StreamPtr(range_stream_new(fd, 0, size, acknowledge)), static_cast<gint64>(size),
                          200, type, std::move(headers));
  const ByteRange r = **range;
  // Both ends are inclusive: a request for bytes=200-299 of a 1000-byte file is answered with
  // "bytes 200-299/1000".
  soup_message_headers_append(
      headers.get(), "Content-Range",
      ("bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size)).c_str());
  finish_request(request, StreamPtr(range_stream_new(fd, r.first, r.length(), std::move(acknowledge))),
                 static_cast<gint64>(r.length()), 206, type, std::move(headers));
}

}  // namespace

// The handler gets app as a plain pointer with no destroy notice, so app must outlive every
// request made through the default context.
void register_asset_scheme(App::Impl& app) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, std::string(kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { serve_asset(request, *static_cast<App::Impl*>(data)); },
      &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so that a page from a secure origin may load from this scheme without it counting as
  // mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  // Lets pages of another origin make CORS requests here; serve_asset answers them with the
  // matching Access-Control-Allow-Origin header.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
}

// A server that fails to start is logged and leaves app.media and the policy untouched. On success
// this edits the configured policy, so it has to run before policy text is built from it.
void start_media_server(App::Impl& app) {
  auto server = MediaServer::start(app.scope, std::string(kAppOrigin));
  if (!server) {
    log::warn(kTarget, "local media will not play: {}", server.error());
    return;
  }
  app.media = std::move(*server);
  // Appends the server's origin to an existing media-src, after a space if it already has sources.
  // A policy without that directive stays as it is.
  for (auto& directive : app.config.security.csp)
    if (directive.name == "media-src")
      directive.sources += (directive.sources.empty() ? "" : " ") + app.media->origin();
}

}  // namespace ostrel::host
