// The one-time start-up work that needs the running application, called once on the
// UI thread after the configured windows exist and before any command is served.
#pragma once

#include "ostrel/host/app.hpp"

#include <expected>
#include <string>
#include <vector>

namespace ostrel::app {

// A failure ends the process with status 101. The tray opens the first of
// `tray_libraries` that loads.
std::expected<void, std::string> setup(host::App& app, const std::vector<std::string>& argv,
                                       const std::vector<std::string>& tray_libraries);

}  // namespace ostrel::app
