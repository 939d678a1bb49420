// Whether each window but the widget was last maximised or full screen, kept across
// runs in the data folder. Size and position are the main window's bounds setting's;
// visibility is never restored, so the main window never comes back hidden.
#pragma once

#include "ostrel/host/app.hpp"

namespace ostrel::app::shell::window_state {

// UI thread, in the setup step after the bounds: maximises or makes full screen what was.
void restore(host::App& app);
// UI thread, on a state change of a window.
void remember(host::App& app, host::Window& window);

}  // namespace ostrel::app::shell::window_state
