// The media commands (ffmpeg status, installation, cancel, path, removal; import;
// upload preparation) and the background transcodes of finished recordings, wired to
// this application's store, data folder and events.
#pragma once

#include "command.hpp"
#include "media_transcode.hpp"
#include "ostrel/host/app.hpp"

#include <string>

namespace ostrel::app::media_commands {

// The application's store, data folder and event sink; without a registered store
// the lookup of the store is the rejection.
std::expected<MediaEnv, ArgError> media_env(const CommandContext& call);
inline constexpr auto media_environment =
    reader([](const Args&, const CommandContext& call) { return media_env(call); });

// Start the background transcode of one recording, or the sweep over every ready one,
// on the blocking pool and return at once; outcomes go to the log and the event.
void schedule_transcode(host::App& app, std::string recording_id);
void schedule_transcode_pending(host::App& app);

void register_commands(CommandTable& table);

}  // namespace ostrel::app::media_commands
