// Track files that cannot be written. The writer reports a track it cannot write as
// its source's failure with the engine's I/O text, which a source's own failure (a
// device text) never carries; the recording then cannot go on and is stopped.
#pragma once

#include "ostrel/audio/error.hpp"
#include "ostrel/audio/session.hpp"
#include "ostrel/base/command_error.hpp"

#include <filesystem>

namespace ostrel::recorder {

bool is_track_write_failure(const audio::SessionEvent& event);

// What the user is told about a write into `folder` that failed with this display
// text: "audio.disk_full" naming the folder when the disk (or the user's quota) is
// full, else the I/O error itself.
CommandError write_failure_error(const std::string& display_text, const std::filesystem::path& folder);

// An engine error met while writing into `folder`, as the user is told about it.
CommandError audio_error_in(const audio::AudioError& error, const std::filesystem::path& folder);

}  // namespace ostrel::recorder
