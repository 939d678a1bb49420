// What the menu commands tell the component trays: a menu changed, so every tray
// draws its menu afresh from the tree. UI thread.
#pragma once

#include "ostrel/host/app.hpp"

namespace ostrel::app::components {

void refresh_tray_menus(host::App& app);

}  // namespace ostrel::app::components
