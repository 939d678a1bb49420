#include "ostrel/host/window_properties.hpp"

#include "web_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>

namespace ostrel::host {
namespace {

GtkWindow* gtk_of(const Window& window) {
  // Every window of the host is a WebWindow.
  return static_cast<const WebWindow&>(window).gtk_window();
}

bool dark_theme(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  g_autofree gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  std::ranges::transform(theme, theme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

}  // namespace

WindowProperties window_properties(const Window& window) {
  GtkWindow* gtk = gtk_of(window);
  GtkWidget* widget = GTK_WIDGET(gtk);
  const int scale = gtk_widget_get_scale_factor(widget);
  WindowProperties out;
  const char* title = gtk_window_get_title(gtk);
  out.title = title ? title : "";
  out.decorated = gtk_window_get_decorated(gtk);
  out.resizable = gtk_window_get_resizable(gtk);
  out.closable = gtk_window_get_deletable(gtk);
  out.enabled = gtk_widget_get_sensitive(widget);
  out.dark = dark_theme(widget);
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    out.always_on_top = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    out.outer_size = {frame.width * scale, frame.height * scale};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    out.inner_position = {x * scale, y * scale};
  }
  return out;
}

std::optional<PixelPoint> cursor_position(const Window& window) {
  GtkWidget* widget = GTK_WIDGET(gtk_of(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = gtk_widget_get_scale_factor(widget);
  return PixelPoint{x * scale, y * scale};
}

std::optional<std::size_t> primary_monitor_index() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!primary) return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    if (gdk_display_get_monitor(display, i) == primary) return static_cast<std::size_t>(i);
  return std::nullopt;
}

}  // namespace ostrel::host
