// A context menu of the pages, shown over their window. For the application's own
// layers, which see GTK. UI thread only.
#pragma once

#include "ostrel/host/app.hpp"

#include <gtk/gtk.h>

#include <expected>
#include <optional>
#include <string>

namespace ostrel::host {

// Shows `menu` (a GtkMenu the call takes over) at `at`, physical pixels from the
// content area's top-left corner, or at the pointer; the menu is destroyed once it
// closes. Refused when the window is not shown.
std::expected<void, std::string> popup_menu(Window& window, GtkWidget* menu, std::optional<PixelPoint> at);

}  // namespace ostrel::host
