// The media commands (ffmpeg status, installation, cancel, path, removal; import;
// upload preparation), wired to this application's store, data folder and events by
// `app_services`.
#pragma once

#include "app_services.hpp"
#include "command.hpp"

namespace ostrel::app::media_commands {

// The setup step's sweep, until it asks `app_services` for it itself.
using services::schedule_transcode_pending;

void register_commands(CommandTable& table);

}  // namespace ostrel::app::media_commands
