// The GTK window behind one of the host's windows, for the application's own layers
// that see GTK (a dialog that stands over it). UI thread only.
#pragma once

#include "ostrel/host/app.hpp"

#include <gtk/gtk.h>

namespace ostrel::host {

GtkWindow* native_window(Window& window);

}  // namespace ostrel::host
