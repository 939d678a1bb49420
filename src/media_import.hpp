// Media import: an audio or video file chosen by the user becomes a finished recording
// of mode "import" whose mixed file is a 16 kHz mono WAV (or, as a last resort, an
// unchanged copy of an Ogg-family file).
#pragma once

#include "media_transcode.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::app::media_commands {

// The extension as the import compares it: after the last dot, ASCII lower case;
// empty without one, for a name that only begins with a dot, or when not UTF-8.
std::string import_extension(const std::filesystem::path& file);

// Imports `source` into a new folder of `recordings_dir`, owned by `owner`; progress
// goes out as "media://progress" with phase "import".
CommandResult<store::Recording> import_file(const MediaEnv& env, const std::filesystem::path& recordings_dir,
                                            const std::filesystem::path& source,
                                            const std::optional<std::string>& owner, const std::atomic<bool>& cancel);

// Takes back into the library every recording folder of `recordings_dir` that no row
// names (what a damaged database lost is still on disk): a finished one as ready, with
// the length of its file, one whose tracks were never mixed for recovery. The number
// of folders taken back.
std::uint64_t adopt_recording_folders(store::Store& store, const std::filesystem::path& recordings_dir,
                                      const std::filesystem::path& decoder = media::decoder_module());

// After the global store was set aside and made anew: its folders taken back, then the
// notice that tells the user what was saved.
void recover_set_aside(store::Store& store, const store::SetAside& aside, const std::filesystem::path& recordings_dir);

}  // namespace ostrel::app::media_commands
