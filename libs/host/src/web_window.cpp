// A window of the application: its making from the window's spec, showing, presenting,
// minimising and closing it, and its web view's settings. The bridge, navigation, the
// pointer and the geometry have files of their own (web_window_*.cpp).
#include "web_window.hpp"

#include "context_menu.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace ostrel::host {
namespace {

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

  g_autoptr(WebKitUserContentManager) content = bridge_content();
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

}  // namespace ostrel::host
