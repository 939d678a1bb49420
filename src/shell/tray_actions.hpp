// The tray as this application builds it: what each item does, where the pending
// meeting comes from, and a start into the tray.
#pragma once

#include "ostrel/host/app.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app::shell::tray {

// What "Start Ostrel when I log in" passes.
inline constexpr std::string_view kHiddenArgument = "--hidden";
bool asks_hidden(const std::vector<std::string>& argv);

// A start into the tray never maps the main window, not even for a moment: the host
// is told not to, and start_hidden maps it where the tray cannot take it.
void leave_main_unmapped(host::AppConfig& config);

// Setup step 4: the tray over the first of `libraries` that opens.
void build_for_application(host::App& app, std::vector<std::string> libraries);

// Setup step 6, a start with "--hidden": with a tray built, the main window stays in it
// and comes out when no host has come to show the tray within a few seconds, so the
// user is never left with neither. Without a tray the window is shown at once. True
// when it stays hidden.
bool start_hidden(host::App& app);

}  // namespace ostrel::app::shell::tray
