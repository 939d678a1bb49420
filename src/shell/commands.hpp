// The desktop shell's commands: log lines and the log folder, the main window, the
// widget's recording actions and settings, and the global shortcuts.
#pragma once

#include "command.hpp"

namespace ostrel::app::shell {

void register_commands(CommandTable& table);

}  // namespace ostrel::app::shell
