#include "shell/widget_surface.hpp"

#include "shell/desktop.hpp"

#include "ostrel/host/native_window.hpp"
#include "ostrel/shell/placement.hpp"

#include <gtk-layer-shell/gtk-layer-shell.h>

namespace ostrel::app::shell::widget_surface {
namespace {

// Window managers' rules match this under X11 (WM_WINDOW_ROLE).
constexpr const char* kRole = "widget";

}  // namespace

bool layer_surface() { return desktop::wayland_session() && gtk_layer_is_supported(); }

void prepare(host::App& app, host::Window& widget) {
  GtkWindow* window = host::native_window(widget);
  gtk_window_set_role(window, kRole);
  if (!layer_surface()) return;
  gtk_layer_init_for_window(window);
  const std::string name_space = app.config().identifier + "." + kRole;
  gtk_layer_set_namespace(window, name_space.c_str());
  // Above every window, full-screen ones too: a meeting shared full screen still shows
  // that it is being recorded.
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  // The compositor places layer surfaces by their anchors; the widget's corner.
  for (auto edge : {GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_BOTTOM}) {
    gtk_layer_set_anchor(window, edge, TRUE);
    gtk_layer_set_margin(window, edge, ostrel::shell::kCornerMargin);
  }
}

void fit(host::Window& widget, int width, int height) {
  GtkWindow* window = host::native_window(widget);
  if (gtk_layer_is_layer_window(window)) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
}

void set_title(host::Window& widget, const std::string& title) {
  if (desktop::wayland_session()) gtk_window_set_title(host::native_window(widget), title.c_str());
}

}  // namespace ostrel::app::shell::widget_surface
