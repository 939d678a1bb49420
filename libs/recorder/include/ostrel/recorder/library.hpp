// The recordings kept on this computer: list, read, rename, file in a folder, find the
// item to reveal, delete, and free the track files of recordings whose upload file is
// ready. Every operation works for the user signed in when it begins, and touches
// files only inside the recordings folder.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/recorder/context.hpp"
#include "ostrel/store/recording.hpp"
#include "ostrel/store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::recorder {

struct TracksCleanup {
  std::uint32_t recordings = 0;
  std::uint64_t freed_bytes = 0;
  json::Value to_json() const;
};

CommandResult<std::vector<store::Recording>> recordings_list(const Context& ctx);
// None when there is no such recording or it belongs to another user.
CommandResult<std::optional<store::Recording>> recordings_get(const Context& ctx, const std::string& id);
CommandResult<void> recordings_rename(const Context& ctx, const std::string& id, const std::string& title);
// A folder id that is absent, empty or only white space takes the recording out of every folder.
CommandResult<void> recordings_set_folder(const Context& ctx, const std::string& id,
                                          const std::optional<std::string>& folder_id);
// What the file manager should show: the mixed file once there is one, else the folder.
CommandResult<std::string> recordings_reveal_target(const Context& ctx, const std::string& id);
CommandResult<void> recordings_delete(const Context& ctx, const std::string& id);
CommandResult<TracksCleanup> recordings_clear_tracks(const Context& ctx);

// Success when `path` resolves strictly below the recordings folder.
CommandResult<void> ensure_inside(const std::filesystem::path& recordings_dir, const std::filesystem::path& path);

// Deletes the track files and rows of the visible ready recordings whose mixed file is
// "upload.mp3", except the recording in progress; files outside `recordings_dir` stay.
CommandResult<TracksCleanup> clear_tracks_with(store::Store& store, const store::Owner& owner,
                                               const std::optional<std::string>& active_id,
                                               const std::filesystem::path& recordings_dir);

}  // namespace ostrel::recorder
