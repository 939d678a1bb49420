// "shell_set_labels": the web application replaces the native side's texts, in its
// language, and the tray is rebuilt with them.
#pragma once

#include "command.hpp"

namespace ostrel::app::shell::labels {

void register_commands(CommandTable& table);

}  // namespace ostrel::app::shell::labels
