// The recordings-library and recovery commands, and the reveal of a recording in the
// desktop's file manager.
#pragma once

#include "command.hpp"

#include <expected>
#include <string>

namespace ostrel::app::recordings {

// Shows the item selected in its folder (the file manager's D-Bus interface), or opens
// the folder that holds it when no file manager answers. The error is the platform's text.
std::expected<void, std::string> reveal(const std::string& path);

void register_commands(CommandTable& table);

}  // namespace ostrel::app::recordings
