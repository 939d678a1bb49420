#include "ostrel/host/native_window.hpp"

#include "web_window.hpp"

namespace ostrel::host {

// Every window of the host is a WebWindow.
GtkWindow* native_window(Window& window) { return static_cast<WebWindow&>(window).gtk_window(); }

}  // namespace ostrel::host
