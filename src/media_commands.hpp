// The media commands (ffmpeg status, installation, cancel, path, removal; import;
// upload preparation), wired to this application's store, data folder and events by
// `app_services`.
#pragma once

#include "command.hpp"

namespace ostrel::app::media_commands {

void register_commands(CommandTable& table);

}  // namespace ostrel::app::media_commands
