// asset://localhost/<absolute path, percent-encoded>: local media inside the asset
// scope, with byte ranges so audio can seek.
#include "app_impl.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/base/log.hpp"
#include "range_stream.hpp"
#include "scheme_response.hpp"

#include <future>
#include <memory>

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";

// Waits on the reading thread until the requesting view has handled everything sent
// to it before: a script evaluated there answers only after the messages ahead of it.
Drain drain_through(WebKitWebView* view) {
  std::shared_ptr<GWeakRef> weak(new GWeakRef, [](GWeakRef* w) {
    g_weak_ref_clear(w);
    delete w;
  });
  g_weak_ref_init(weak.get(), view);
  return [weak](std::chrono::milliseconds bound) {
    auto caught_up = std::make_shared<std::promise<void>>();
    auto future = caught_up->get_future();
    const bool posted = App::on_ui([weak, caught_up] {
      auto* target = static_cast<WebKitWebView*>(g_weak_ref_get(weak.get()));
      if (!target) return caught_up->set_value();
      webkit_web_view_evaluate_javascript(
          target, "0", 1, nullptr, nullptr, nullptr,
          [](GObject* object, GAsyncResult* result, gpointer data) {
            auto* done = static_cast<std::shared_ptr<std::promise<void>>*>(data);
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr))
              g_object_unref(value);
            (*done)->set_value();
            delete done;
          },
          new std::shared_ptr<std::promise<void>>(caught_up));
      g_object_unref(target);
    });
    if (posted) future.wait_for(bound);
  };
}

void serve_asset(WebKitURISchemeRequest* request, App::Impl& impl) {
  auto refuse = [&](const std::string& why) { fail_request(request, G_IO_ERROR_PERMISSION_DENIED, why); };
  const char* raw = webkit_uri_scheme_request_get_path(request);
  auto decoded = decode_asset_path(raw ? raw : "");
  if (!decoded) return refuse(decoded.error());
  const std::filesystem::path requested = std::move(*decoded);
  auto file = impl.scope.resolve(requested);
  if (!file) {
    log::warn(kTarget, "refused asset {}: {}", requested.string(), file.error());
    return refuse(file.error());
  }
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(*file, ec);
  if (ec) return refuse(ec.message());
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = in ? soup_message_headers_get_one(in, "Range") : nullptr;
  auto range = parse_range(range_header ? range_header : "", size);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
  const auto type = content_type(file->string());
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Drain drain = view ? drain_through(view) : Drain{};
  if (!range) {
    soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    return finish_request(request, stream_of(""), 0, 416, type, headers);
  }
  GFile* gfile = g_file_new_for_path(file->c_str());
  GError* err = nullptr;
  GFileInputStream* stream = g_file_read(gfile, nullptr, &err);
  g_object_unref(gfile);
  if (!stream) {
    soup_message_headers_unref(headers);
    std::string why = err ? err->message : "cannot read the file";
    g_clear_error(&err);
    return refuse(why);
  }
  if (!*range) {
    GInputStream* body = range_stream_new(G_INPUT_STREAM(stream), size, drain);
    g_object_unref(stream);
    return finish_request(request, body, static_cast<gint64>(size), 200, type, headers);
  }
  const ByteRange r = **range;
  soup_message_headers_append(
      headers, "Content-Range",
      ("bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size)).c_str());
  if (!g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(r.first), G_SEEK_SET, nullptr, &err)) {
    soup_message_headers_unref(headers);
    g_object_unref(stream);
    std::string why = err ? err->message : "cannot seek in the file";
    g_clear_error(&err);
    return refuse(why);
  }
  // The range stream ends the body at the range's last byte; the file is never read
  // here, on the UI thread.
  GInputStream* body = range_stream_new(G_INPUT_STREAM(stream), r.length(), drain);
  g_object_unref(stream);
  finish_request(request, body, static_cast<gint64>(r.length()), 206, type, headers);
}

}  // namespace

void register_asset_scheme(App::Impl& app) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, std::string(kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { serve_asset(request, *static_cast<App::Impl*>(data)); },
      &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
}

void start_media_server(App::Impl& app) {
  auto server = MediaServer::start(app.scope, std::string(kAppOrigin));
  if (!server) {
    log::warn(kTarget, "local media will not play: {}", server.error());
    return;
  }
  app.media = std::move(*server);
  for (auto& directive : app.config.security.csp)
    if (directive.name == "media-src") directive.sources += (directive.sources.empty() ? "" : " ") + app.media->origin();
}

}  // namespace ostrel::host
