// What several command modules and the desktop shell need of the running application:
// the signed-in user, recording control wired to this application's store, state,
// events and hooks, and the media environment with the background transcodes of
// finished recordings. Command modules use this one and never each other.
#pragma once

#include "command.hpp"
#include "media_transcode.hpp"
#include "ostrel/host/app.hpp"
#include "ostrel/recorder/context.hpp"

#include <expected>
#include <optional>
#include <string>

namespace ostrel::app::services {

// The application data folder, or the platform's reason why there is none.
std::expected<std::filesystem::path, std::string> data_dir_of(host::App& app);

// The user whose offline context is open; none while nobody is signed in.
std::optional<std::string> signed_in_user_of(host::App& app);
inline constexpr auto signed_in_user = from(signed_in_user_of, app_handle);

// Needs the global store and the recording state registered.
std::expected<recorder::Context, ArgError> recorder_context_of(const CommandContext& call);
// The same for callers outside a command (the desktop shell's controller).
CommandResult<recorder::Context> recorder_context_for(host::App& app);
inline constexpr auto recorder_context =
    reader([](const Args&, const CommandContext& call) { return recorder_context_of(call); });

// The application's store, data folder and event sink; without a registered store
// the lookup of the store is the rejection.
std::expected<media_commands::MediaEnv, ArgError> media_env(const CommandContext& call);
inline constexpr auto media_environment =
    reader([](const Args&, const CommandContext& call) { return media_env(call); });

// Start the background transcode of one recording, or the sweep over every ready one,
// on the blocking pool and return at once; outcomes go to the log and the event.
void schedule_transcode(host::App& app, std::string recording_id);
void schedule_transcode_pending(host::App& app);

}  // namespace ostrel::app::services
