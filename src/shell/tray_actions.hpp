// The tray as this application builds it: what each item does and where the pending
// meeting comes from.
#pragma once

#include "ostrel/host/app.hpp"

#include <string>
#include <vector>

namespace ostrel::app::shell::tray {

// Setup step 4: the tray over the first of `libraries` that opens.
void build_for_application(host::App& app, std::vector<std::string> libraries);

}  // namespace ostrel::app::shell::tray
