#include "web_window.hpp"

#include "context_menu.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/host/navigation.hpp"
#include "ostrel/host/url_opener.hpp"
#include "popup_window.hpp"
#include "shell_commands.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace ostrel::host {
namespace {

constexpr std::string_view kTarget = "ostrel_host";
// Width of the band along the edges of a frameless window in which a press resizes.
constexpr double kEdgeBand = 6;

std::optional<GdkWindowEdge> edge_at(double x, double y, double width, double height) {
  const bool left = x < kEdgeBand, right = x >= width - kEdgeBand;
  const bool top = y < kEdgeBand, bottom = y >= height - kEdgeBand;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// Under X11 the window manager raises on request; under Wayland only a compositor with
// an activation protocol does.
bool compositor_activates(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (GDK_IS_WAYLAND_DISPLAY(display))
    return gdk_wayland_display_query_registry(display, "xdg_activation_v1") ||
           gdk_wayland_display_query_registry(display, "gtk_shell1");
#endif
  (void)widget;
  return true;
}

GdkPixbuf* pixbuf_of(const Image& image) {
  return gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                  image.width * 4, nullptr, nullptr);
}

}  // namespace

WebWindow::WebWindow(App::Impl* app, const WindowSpec& spec)
    : app_(app), label_(spec.label), token_(new_bridge_token()), edge_band_(!spec.decorations && spec.resizable) {
  window_ = GTK_WINDOW(gtk_application_window_new(app->gtk));

  // One content manager per window. A popup shares its opener's (WebKit gives a related
  // view no other), so the handler lives only in kBridgeWorld, which no page's script
  // reaches and where only this window's own view is given code (on_load_changed).
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  std::vector<std::string> pages{std::string(kAppOrigin) + "/*"};
  if (!app->dev_origin.empty()) pages.push_back(app->dev_origin + "/*");
  // The callback page shows only in popups: it has nothing to call.
  std::vector<std::string> callback_pages;
  for (const auto& p : pages)
    callback_pages.push_back(p.substr(0, p.size() - 2) + std::string(kAccountCallbackPath) + "*");
  const auto c_strings = [](const std::vector<std::string>& texts) {
    std::vector<const char*> out;
    for (const auto& t : texts) out.push_back(t.c_str());
    out.push_back(nullptr);
    return out;
  };
  auto allow = c_strings(pages), block = c_strings(callback_pages);
  const std::string bridge = bridge_script(app->media ? app->media->base_url() : "");
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), block.data());
  webkit_user_content_manager_add_script(content, script);
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&WebWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kMessageHandler).c_str(),
                                                                         std::string(kBridgeWorld).c_str());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context",
                                       webkit_web_context_get_default(), nullptr));
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), FALSE);
  // Our pages open the account-connection popup after an awaited call, past the click
  // that asked for it; which windows may open at all is decided in on_create.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_), TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebWindow::on_create), this);
  limit_context_menu_to_editing(view_);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&WebWindow::on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&WebWindow::on_button_release), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&WebWindow::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&WebWindow::on_state), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(&WebWindow::on_active), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  apply(spec);

  std::string uri;
  if (app->config.build.use_dev_server && !app->config.build.dev_url.empty()) uri = app->config.build.dev_url;
  else uri = std::string(kAppOrigin) + "/" + (spec.url.starts_with('/') ? spec.url.substr(1) : spec.url);
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (spec.visible) gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::apply(const WindowSpec& spec) {
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(spec.width), static_cast<int>(spec.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (spec.min_width || spec.min_height) {
    geometry.min_width = static_cast<int>(spec.min_width.value_or(0));
    geometry.min_height = static_cast<int>(spec.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (spec.max_width || spec.max_height) {
    geometry.max_width = static_cast<int>(spec.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(spec.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_decorated(window_, spec.decorations);
  gtk_window_set_resizable(window_, spec.resizable);
  gtk_window_set_deletable(window_, spec.closable);
  above_ = spec.always_on_top;
  gtk_window_set_keep_above(window_, spec.always_on_top);
  gtk_window_set_keep_below(window_, spec.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, spec.skip_taskbar);
  if (spec.transparent) {
    // Without an alpha visual the compositor has nothing to blend: the page's clear
    // background would show black.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_))))
      gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_window_set_accept_focus(window_, spec.focusable);
  gtk_window_set_focus_on_map(window_, spec.focus);
  sticky_ = spec.visible_on_all_workspaces;
  if (spec.visible_on_all_workspaces) gtk_window_stick(window_);
  if (spec.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (spec.x && spec.y) gtk_window_move(window_, static_cast<int>(*spec.x), static_cast<int>(*spec.y));
  if (spec.maximized) gtk_window_maximize(window_);
  if (spec.fullscreen) gtk_window_fullscreen(window_);
  if (const auto& icon = app_->config.default_window_icon) {
    g_autoptr(GdkPixbuf) pixbuf = pixbuf_of(*icon);
    gtk_window_set_icon(window_, pixbuf);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
  if (spec.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
  if (spec.background_color) {
    const auto& c = *spec.background_color;
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
  }
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // The reply and the page's context are kept by hand, not by an owner the answer's
  // copies carry: whichever copy went last would drop them on a pool thread, and both
  // belong to the UI thread, where the answer gives them back.
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // The envelope is made ASCII where the answer is given, so that a large answer's
  // pass over it stays off the UI thread, which the reply's own copies keep busy.
  Reply answer([reply, context](std::string envelope) {
    App::on_ui([reply, context, envelope = ascii_envelope(std::move(envelope))] {
      g_autoptr(JSCValue) text = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  g_autofree gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  self->receive(text ? text : "", std::move(answer));
  return TRUE;
}

void WebWindow::receive(std::string text, Reply answer) {
  if (!text.starts_with(token_)) {
    log::warn(kTarget, "refused a bridge message without the window's token in window {}", label_);
    return answer.reject("calls are accepted only from the top frame of the application's own pages");
  }
  auto message = parse_call_message(std::string_view(text).substr(token_.size()));
  if (!message) return answer.reject(message.error());
  // Who calls is what the delivering view shows, never what the page says.
  const std::string page = this->page();
  const Caller caller{label_, label_, is_local_page(page, app_->dev_origin), page};
  auto admission = app_->config.authority.admit(message->command, caller);
  if (!admission) {
    log::warn(kTarget, "refused {} in window {} ({})", message->command, label_,
              caller.local ? "not granted" : "a page outside the application");
    return answer.reject(refusal_text(message->command, label_));
  }
  const std::string name = message->command;
  Call call{std::move(message->command), std::move(message->args),        label_, answer,
            std::move(admission->scope), std::move(message->args_refusal)};
  if (run_shell_command(*this, call)) return;
  if (!app_->command_handler || !app_->command_handler(std::move(call)))
    answer.reject("Command " + name + " not found");
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (admit_new_window(*self->app_, self->page(), target)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!self->started_here(action)) {
    webkit_policy_decision_ignore(decision);
    log::warn(kTarget, "refused a navigation of window {} to {} that its own page did not start", self->label_,
              url::redacted(target));
    return TRUE;
  }
  auto where = classify_navigation(target, self->app_->dev_origin);
  if (where == Navigation::Load) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (where == Navigation::OpenExternally) open_url_async(target);
  return TRUE;
}

bool WebWindow::started_here(WebKitNavigationAction* action) const {
  if (!opened_popup_) return true;
  // A page in a popup can set this view's location, and WebKit tells that apart from this
  // page's own script by nothing, even once the popup has closed (its navigation may
  // still be on its way): after a popup, only what a page of another window cannot ask
  // for loads here. Nor does WebKit say which frame a navigation is for, so this holds
  // for frames too; our pages have none.
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return true;
    default: return false;
  }
}

// window.open() asks for its window here without a new-window decision first.
GtkWidget* WebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!admit_new_window(*self->app_, self->page(), uri ? uri : "")) return nullptr;
  self->opened_popup_ = true;
  return GTK_WIDGET(open_popup(self->app_, view, self->window_));
}

std::string WebWindow::page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

gboolean WebWindow::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  self->last_press_ = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  if (!self->edge_band_ || gtk_window_is_maximized(self->window_)) return FALSE;
  auto edge =
      edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(self->window_, *edge, static_cast<gint>(event->button), self->last_press_.x_root,
                               self->last_press_.y_root, event->time);
  return TRUE;
}

gboolean WebWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event->button == self->last_press_.button) self->last_press_ = {};
  return FALSE;
}

std::expected<void, std::string> WebWindow::start_dragging(WebWindow& moved) {
  if (last_press_.button == 0) return std::unexpected(std::string("no pointer button is held to drag with"));
  gtk_window_begin_move_drag(moved.window_, static_cast<gint>(last_press_.button), last_press_.x_root,
                             last_press_.y_root, last_press_.time);
  return {};
}

WebWindow* WebWindow::sibling(std::string_view label) const {
  auto it = app_->windows.find(label);
  return it == app_->windows.end() ? nullptr : it->second.get();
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
  app->view_listeners.forget(self->label_);
  app->windows.erase(self->label_);  // deletes self
}

void WebWindow::show() {
  // GTK maps a window again with the states it last saw, and a window manager drops
  // "sticky" and "above" when the window is unmapped: ask for them on every show.
  if (sticky_) gtk_window_stick(window_);
  if (above_) gtk_window_set_keep_above(window_, TRUE);
  gtk_widget_show(GTK_WIDGET(window_));
}
void WebWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void WebWindow::present(std::string_view activation_token) {
  if (!activation_token.empty()) {
    const std::string token(activation_token);
    // X11 takes it as the window's startup id and its time; GTK's Wayland side
    // activates the window with the display's.
    gtk_window_set_startup_id(window_, token.c_str());
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
  }
  gtk_window_deiconify(window_);
  // A compositor that takes no activation (neither xdg-activation nor GNOME's own
  // request) keeps a minimised window down whatever we ask: mapped anew, it is a new
  // window on top.
  if (minimize_requested_ && !compositor_activates(GTK_WIDGET(window_))) gtk_widget_hide(GTK_WIDGET(window_));
  minimize_requested_ = false;
  gtk_widget_show(GTK_WIDGET(window_));
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
#endif
  gtk_window_present_with_time(window_, time);
}

void WebWindow::minimize() {
  minimize_requested_ = true;
  gtk_window_iconify(window_);
}

void WebWindow::request_close() { gtk_window_close(window_); }

bool WebWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

namespace {
GdkWindowState native_state(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return native ? gdk_window_get_state(native) : GdkWindowState{};
}
int scaled(int logical, double scale) { return static_cast<int>(logical * scale); }
int unscaled(int physical, double scale) { return static_cast<int>(physical / scale); }
}  // namespace

bool WebWindow::minimized() const { return native_state(window_) & GDK_WINDOW_STATE_ICONIFIED; }
// The native state: GTK updates its own flag only after the state event has been handled.
bool WebWindow::maximized() const { return native_state(window_) & GDK_WINDOW_STATE_MAXIMIZED; }
bool WebWindow::fullscreen() const { return native_state(window_) & GDK_WINDOW_STATE_FULLSCREEN; }
bool WebWindow::focused() const { return gtk_window_is_active(window_); }
double WebWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

PixelPoint WebWindow::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const double scale = scale_factor();
  return {scaled(x, scale), scaled(y, scale)};
}

PixelSize WebWindow::inner_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  const double scale = scale_factor();
  return {scaled(w, scale), scaled(h, scale)};
}

void WebWindow::set_inner_size(PixelSize size) {
  const double scale = scale_factor();
  gtk_window_resize(window_, std::max(1, unscaled(size.width, scale)), std::max(1, unscaled(size.height, scale)));
}

void WebWindow::set_outer_position(PixelPoint position) {
  const double scale = scale_factor();
  gtk_window_move(window_, unscaled(position.x, scale), unscaled(position.y, scale));
}

void WebWindow::set_size_limits(std::optional<PixelSize> min, std::optional<PixelSize> max) {
  GdkGeometry geometry{};
  int hints = 0;
  if (min) {
    geometry.min_width = min->width;
    geometry.min_height = min->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (max) {
    geometry.max_width = max->width;
    geometry.max_height = max->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, hints ? &geometry : nullptr, static_cast<GdkWindowHints>(hints));
}

void WebWindow::set_maximized(bool on) {
  if (on) gtk_window_maximize(window_);
  else gtk_window_unmaximize(window_);
}

void WebWindow::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(window_);
  else gtk_window_unfullscreen(window_);
}

void WebWindow::report(WindowEvent event) {
  if (app_->window_hook) app_->window_hook(*this, event);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const PixelPoint position = self->outer_position();
  const PixelSize size = self->inner_size();
  const bool moved =
      !self->last_position_ || self->last_position_->x != position.x || self->last_position_->y != position.y;
  const bool resized =
      !self->last_size_ || self->last_size_->width != size.width || self->last_size_->height != size.height;
  self->last_position_ = position;
  self->last_size_ = size;
  if (resized) self->report({WindowEvent::Kind::Resized});
  if (moved) self->report({WindowEvent::Kind::Moved});
  return FALSE;
}

gboolean WebWindow::on_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<WebWindow*>(data)->report({WindowEvent::Kind::StateChanged});
  return FALSE;
}

void WebWindow::on_active(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  WindowEvent event{WindowEvent::Kind::FocusChanged};
  event.focused = self->focused();
  self->report(event);
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->loaded_ = false;
    self->held_events_.clear();
  }
  // The old page's listeners are gone with it; the new page registers its own.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->app_->view_listeners.forget(self->label_);
    if (is_local_page(self->page(), self->app_->dev_origin)) self->open_bridge_channel();
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->loaded_ = true;
  auto waiting = std::move(self->waiting_events_);
  self->waiting_events_.clear();
  for (auto& [name, script] : waiting) {
    if (self->app_->view_listeners.listens(self->label_, name)) self->evaluate(script);
    else self->held_events_.emplace_back(std::move(name), std::move(script));
  }
}

void WebWindow::deliver_held(std::string_view event) {
  std::erase_if(held_events_, [&](const auto& held) {
    if (held.first != event) return false;
    evaluate(held.second);
    return true;
  });
}

void WebWindow::deliver(const std::string& event, const std::string& script) {
  if (!loaded_) waiting_events_.emplace_back(event, script);
  else if (app_->view_listeners.listens(label_, event)) evaluate(script);
}

std::expected<void, std::string> WebWindow::set_user_agent(const std::string& agent) {
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (!settings) return std::unexpected(std::string("WebKit settings unavailable"));
  webkit_settings_set_user_agent(settings, agent.c_str());
  return {};
}

std::string WebWindow::user_agent() const {
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  const char* agent = settings ? webkit_settings_get_user_agent(settings) : nullptr;
  return agent ? agent : "";
}

void WebWindow::open_devtools() {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
}

void WebWindow::open_bridge_channel() {
  const std::string script = bridge_channel_script(token_);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      std::string(kBridgeWorld).c_str(), nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace ostrel::host
