// GTK menus drawn from the menu tree, for the tray and for pop-ups. A click on an item
// is the event "menu-event" with the item's id as payload, to the views that listen.
#pragma once

#include "components/menu_model.hpp"

#include "ostrel/host/app.hpp"

#include <gtk/gtk.h>

namespace ostrel::app::components::menus {

inline constexpr std::string_view kMenuEvent = "menu-event";

// A fresh GtkMenu (floating) of the node's items. UI thread.
GtkWidget* gtk_menu_of(host::App& app, const Node& menu);

}  // namespace ostrel::app::components::menus
