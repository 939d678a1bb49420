// The tray as this application builds it: what each item does, where the pending
// meeting comes from, and a start into the tray.
#pragma once

#include "ostrel/host/app.hpp"

#include <string>
#include <vector>

namespace ostrel::app::shell::tray {

// Setup step 4: the tray over the first of `libraries` that opens.
void build_for_application(host::App& app, std::vector<std::string> libraries);

// Setup step 6, a start with "--hidden": with a tray built, the main window goes into it
// and comes back when no host has come to show the tray within a few seconds, so the
// user is never left with neither. Without a tray the window stays.
void start_hidden(host::App& app);

}  // namespace ostrel::app::shell::tray
