// A window's state and geometry in the physical pixels the commands speak, and the
// moves, resizes, state and focus changes reported to the application.
#include "web_window.hpp"

#include <algorithm>

namespace ostrel::host {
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

}  // namespace ostrel::host
