#include "ostrel/host/menu_popup.hpp"

#include "web_window.hpp"

namespace ostrel::host {
namespace {

// After the item's own activation, which GTK emits once the menu has closed. The idle
// source holds a reference of its own, given back by its destroy notify.
void destroy_when_closed(GtkMenuShell* menu, gpointer) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu), g_object_unref);
}

}  // namespace

std::expected<void, std::string> popup_menu(Window& window, GtkWidget* menu, std::optional<PixelPoint> at) {
  // Every window of the host is a WebWindow.
  GtkWidget* top = GTK_WIDGET(static_cast<WebWindow&>(window).gtk_window());
  GdkWindow* surface = gtk_widget_get_window(top);
  if (!surface || !gtk_widget_get_mapped(top)) {
    // The caller's menu arrives floating: sunk here, it goes at the return.
    g_autoptr(GtkWidget) unshown = g_object_ref_sink(menu);
    return std::unexpected("window " + window.label() + " is not shown");
  }
  GdkRectangle spot{0, 0, 1, 1};
  if (at) {
    const int scale = gtk_widget_get_scale_factor(top);
    spot.x = at->x / scale;
    spot.y = at->y / scale;
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_window_get_device_position(surface, pointer, &spot.x, &spot.y, nullptr);
  }
  gtk_menu_attach_to_widget(GTK_MENU(menu), top, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(destroy_when_closed), nullptr);
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &spot, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

}  // namespace ostrel::host
