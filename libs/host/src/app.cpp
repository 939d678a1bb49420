#include "ostrel/host/app.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/host/asset_scope.hpp"
#include "ostrel/host/navigation.hpp"
#include "single_instance.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";
constexpr auto kBusBound = std::chrono::seconds(5);

std::atomic<bool> loop_accepting{true};
std::thread::id ui_thread;

GError* make_error(GIOErrorEnum code, const std::string& message) {
  return g_error_new_literal(G_IO_ERROR, code, message.c_str());
}

GInputStream* stream_of(std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                         [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  g_bytes_unref(b);
  return stream;
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
            std::string_view type, SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

namespace detail {
std::string ui_wait_error(std::future_status, std::chrono::milliseconds bound) {
  return "the UI thread did not answer within " + std::to_string(bound.count()) + " ms";
}
}  // namespace detail

class WebWindow;

struct App::Impl {
  App* self = nullptr;
  AppConfig config;
  std::expected<AppDirs, std::string> dirs;
  StateRegistry states;
  AssetScope scope;
  SingleInstance instance;
  SecondLaunchHandler on_second_launch;
  CommandHandler command_handler;
  SetupHook setup;
  WindowEventHook window_hook;
  std::mutex listeners_lock;
  std::multimap<std::string, EventListener, std::less<>> listeners;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
  GtkApplication* gtk = nullptr;
  std::optional<int> exit_status;
  std::vector<std::string> argv;

  void create_window(const WindowSpec& spec);
  void register_schemes();
};

class WebWindow final : public Window {
 public:
  WebWindow(App::Impl* app, const WindowSpec& spec);
  const std::string& label() const override { return label_; }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void present() override {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  }
  bool visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  std::expected<void, std::string> set_user_agent(const std::string& agent) override {
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    if (!settings) return std::unexpected(std::string("WebKit settings unavailable"));
    webkit_settings_set_user_agent(settings, agent.c_str());
    return {};
  }
  std::string user_agent() const override {
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    const char* agent = settings ? webkit_settings_get_user_agent(settings) : nullptr;
    return agent ? agent : "";
  }
  void open_devtools() override {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
  }
  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  App::Impl* app_;
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

WebWindow::WebWindow(App::Impl* app, const WindowSpec& spec) : app_(app), label_(spec.label) {
  window_ = GTK_WINDOW(gtk_application_window_new(app->gtk));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  // One content manager per view: a message's manager names the view that sent it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string app_pages = std::string(kAppOrigin) + "/*";
  const char* allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&WebWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandler).c_str(), nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context",
                                       webkit_web_context_get_default(), nullptr));
  g_object_unref(content);
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);

  const std::string uri = std::string(kAppOrigin) + "/" + (spec.url.starts_with('/') ? spec.url.substr(1) : spec.url);
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  Reply answer([reply, context](std::string envelope) {
    App::on_ui([reply, context, envelope = std::move(envelope)] {
      JSCValue* text = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, text);
      g_object_unref(text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });

  const char* uri = webkit_web_view_get_uri(self->view_);
  if (!uri || !is_app_page(uri)) {
    log::warn(kTarget, "refused a command call from a page outside the application: {}", uri ? uri : "(none)");
    answer.reject("calls are accepted only from the application's own pages");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  auto message = parse_call_message(text ? text : "");
  g_free(text);
  if (!message) {
    answer.reject(message.error());
    return TRUE;
  }
  const std::string name = message->command;
  Call call{std::move(message->command), std::move(message->args), self->label_, answer};
  if (!self->app_->command_handler || !self->app_->command_handler(std::move(call)))
    answer.reject("Command " + name + " not found");
  return TRUE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  auto where = classify_navigation(target);
  if (where == Navigation::Load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (where == Navigation::OpenExternally) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &err)) {
      log::warn(kTarget, "cannot open {} in the default handler: {}", target, err ? err->message : "unknown error");
      g_clear_error(&err);
    }
  }
  return TRUE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (!self->app_->window_hook) return FALSE;
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  self->app_->window_hook(*self, event);
  return event.prevent_close;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  auto* app = self->app_;
  app->windows.erase(self->label_);  // deletes self
}

void App::Impl::create_window(const WindowSpec& spec) {
  windows.insert_or_assign(spec.label, std::make_unique<WebWindow>(this, spec));
}

void App::Impl::register_schemes() {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, std::string(kAppScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto response = serve_app_path(*impl->config.assets, impl->config.csp, path ? path : "/");
        if (!response) {
          GError* err = make_error(G_IO_ERROR_NOT_FOUND, response.error());
          webkit_uri_scheme_request_finish_error(request, err);
          g_error_free(err);
          return;
        }
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (response->csp) soup_message_headers_append(headers, "Content-Security-Policy", response->csp->c_str());
        const auto length = static_cast<gint64>(response->body.size());
        finish(request, stream_of(std::move(response->body)), length, 200, response->content_type, headers);
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      context, std::string(kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        auto refuse = [&](const std::string& why) {
          GError* err = make_error(G_IO_ERROR_PERMISSION_DENIED, why);
          webkit_uri_scheme_request_finish_error(request, err);
          g_error_free(err);
        };
        const char* raw = webkit_uri_scheme_request_get_path(request);
        gchar* decoded = raw ? g_uri_unescape_string(raw, nullptr) : nullptr;
        if (!decoded) return refuse("malformed asset path");
        std::filesystem::path requested(decoded);
        g_free(decoded);
        auto file = impl->scope.resolve(requested);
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
        if (!range) {
          soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
          return finish(request, stream_of(""), 0, 416, type, headers);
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
        if (!*range) return finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), 200, type, headers);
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
        if (r.last + 1 == size)
          return finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(r.length()), 206, type, headers);
        // A range that ends early: hand over exactly its bytes.
        std::string bytes(r.length(), '\0');
        gsize got = 0;
        g_input_stream_read_all(G_INPUT_STREAM(stream), bytes.data(), bytes.size(), &got, nullptr, nullptr);
        g_object_unref(stream);
        bytes.resize(got);
        const auto length = static_cast<gint64>(bytes.size());
        finish(request, stream_of(std::move(bytes)), length, 206, type, headers);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto scheme : {kAppScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
  }
}

App::App(AppConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->config = std::move(config);
  impl_->dirs = app_dirs(impl_->config.identifier, [](const char* name) { return std::getenv(name); });
  if (impl_->dirs) {
    std::vector<std::filesystem::path> roots;
    for (const auto& root : impl_->config.asset_roots) roots.push_back(impl_->dirs->data / root);
    impl_->scope = AssetScope(std::move(roots));
  }
  ui_thread = std::this_thread::get_id();
}

App::~App() = default;

const AppConfig& App::config() const { return impl_->config; }
const std::expected<AppDirs, std::string>& App::dirs() const { return impl_->dirs; }
StateRegistry& App::states() { return impl_->states; }
void App::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void App::on_setup(SetupHook hook) { impl_->setup = std::move(hook); }
void App::on_window_event(WindowEventHook hook) { impl_->window_hook = std::move(hook); }

App::Instance App::claim_single_instance(const std::vector<std::string>& argv, SecondLaunchHandler on_second_launch) {
  impl_->on_second_launch = std::move(on_second_launch);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  auto outcome = impl_->instance.claim(
      impl_->config.identifier, argv, ec ? "" : cwd,
      [impl = impl_.get()](std::vector<std::string> args, std::string dir) {
        if (impl->on_second_launch) impl->on_second_launch(*impl->self, std::move(args), std::move(dir));
      },
      kBusBound);
  switch (outcome) {
    case SingleInstance::Outcome::Primary: return Instance::Primary;
    case SingleInstance::Outcome::SecondLaunch: return Instance::SecondLaunch;
    case SingleInstance::Outcome::NoBus: return Instance::NoBus;
  }
  return Instance::NoBus;
}

std::string App::release_instance_and_exec() {
  impl_->instance.release(kBusBound);
  std::vector<char*> args;
  for (auto& a : impl_->argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv("/proc/self/exe", args.data());
  return std::string("cannot start the executable again: ") + std::strerror(errno);
}

int App::run(const std::vector<std::string>& argv) {
  impl_->argv = argv;
  ui_thread = std::this_thread::get_id();
  impl_->gtk = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(impl_->gtk, "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     impl->register_schemes();
                     for (const auto& spec : impl->config.windows) impl->create_window(spec);
                     if (!impl->setup) return;
                     if (auto done = impl->setup(*impl->self); !done) {
                       std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                                    done.error().c_str());
                       impl->exit_status = 101;
                       g_application_quit(G_APPLICATION(impl->gtk));
                     }
                   }),
                   impl_.get());
  int status = g_application_run(G_APPLICATION(impl_->gtk), 0, nullptr);
  loop_accepting = false;
  return impl_->exit_status.value_or(status);
}

void App::exit(int status) {
  on_ui([impl = impl_.get(), status] {
    impl->exit_status = status;
    g_application_quit(G_APPLICATION(impl->gtk));
  });
}

void App::emit(std::string_view event, const json::Value& payload) {
  std::vector<EventListener> matching;
  {
    std::lock_guard guard(impl_->listeners_lock);
    auto [first, last] = impl_->listeners.equal_range(event);
    for (auto it = first; it != last; ++it) matching.push_back(it->second);
  }
  for (const auto& listener : matching) listener(payload);
  on_ui([impl = impl_.get(), script = event_script(event, payload)] {
    for (auto& [label, window] : impl->windows) window->evaluate(script);
  });
}

void App::listen(std::string event, EventListener listener) {
  std::lock_guard guard(impl_->listeners_lock);
  impl_->listeners.emplace(std::move(event), std::move(listener));
}

EventSink App::event_sink() {
  return [this](const std::string& event, const json::Value& payload) { emit(event, payload); };
}

Window* App::window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

bool App::on_ui_thread() { return std::this_thread::get_id() == ui_thread; }

bool App::on_ui(std::function<void()> job) {
  if (!loop_accepting) return false;
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

}  // namespace ostrel::host
