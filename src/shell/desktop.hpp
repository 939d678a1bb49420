// What this desktop grants the client. Under Wayland a client neither learns nor
// chooses where its windows are and cannot keep one above the others; it has global
// shortcuts only where the desktop portal grants them. A tray exists only where an
// indicator library and a host that shows it do.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/host/app.hpp"

namespace ostrel::app::shell::desktop {

bool wayland_session();
// Whether window positions mean anything: under Wayland none are read or stored.
bool positions_known();
bool global_shortcuts_available();

// UI thread: {"globalShortcuts", "tray"} as they are right now, for the settings screen.
json::Value support(host::App& app);

// UI thread, once in the setup step: one line naming what this desktop does not grant
// (once the portal has answered), none where it grants everything.
void log_limits();

}  // namespace ostrel::app::shell::desktop
