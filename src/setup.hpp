// The one-time start-up work that needs the running application, called once on the
// UI thread after the configured windows exist and before any command is served.
#pragma once

#include "ostrel/host/app.hpp"

#include <expected>
#include <string>
#include <vector>

namespace ostrel::app {

// Starts opening the global store (and its recovery marks) on a pool thread, so that it
// runs beside GTK's start and the windows' creation instead of before the first page is
// shown. Called once, after the single-instance claim: a second launch never opens it.
void begin_opening_store(host::App& app);

// A failure ends the process with status 101. The tray opens the first of
// `tray_libraries` that loads. The store begun by begin_opening_store is awaited here
// (bounded); without it the store opens here.
std::expected<void, std::string> setup(host::App& app, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& tray_libraries);

}  // namespace ostrel::app
