// The pointer in a window's view: a press near the edge of a frameless window resizes
// it, and the press held is what moving a window with the pointer starts from.
#include "web_window.hpp"

namespace ostrel::host {
namespace {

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

}  // namespace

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

}  // namespace ostrel::host
