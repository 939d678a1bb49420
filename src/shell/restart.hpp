// "app_restart": stops and finalizes an active recording, then starts the program again
// in place of this process, so an installed update takes effect.
#pragma once

#include "command.hpp"

#include <filesystem>

namespace ostrel::app::shell::restart {

// Called once at start-up, before anything can replace the executable: after an
// upgrade, /proc/self/exe names the deleted old file.
void remember_program();

// $APPIMAGE when set (the running file is a mount inside it), else the path of the
// executable as it was at start-up.
std::filesystem::path program_to_start();

void register_commands(CommandTable& table);
// The same restart under another name (the shell component's "plugin:process|restart").
void register_restart(CommandTable& table, std::string name);

}  // namespace ostrel::app::shell::restart
