// Files dropped onto the main window. The web view would load a dropped file in place
// of the application; instead their paths go to the page, which imports what it can
// and says why it does not import the rest.
#pragma once

#include "ostrel/host/app.hpp"

namespace ostrel::app::shell::drop {

inline constexpr std::string_view kDroppedEvent = "shell://files-dropped";

// UI thread, once: from now on a drop of files or links onto `main` sends
// {"paths": [local file paths], "others": count of dropped links that are no local file}
// to its page, and nothing of it reaches the web view. Other drags (text into a field)
// stay the web view's.
void accept_files(host::App& app, host::Window& main);

}  // namespace ostrel::app::shell::drop
