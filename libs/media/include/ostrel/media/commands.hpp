// What the ffmpeg commands do, as library functions: the command layer resolves the
// tools folder, reads and writes the settings through the small hooks below, runs
// these on the blocking pool and answers with their results.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/events.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/media/download.hpp"
#include "ostrel/media/locate.hpp"
#include "ostrel/media/manifest.hpp"
#include "ostrel/media/state.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::media {

struct FfmpegStatus {
  std::optional<Location> location{};
  bool can_install = false;
  std::optional<std::string> install_version{};
  std::optional<std::uint64_t> install_size{};
  std::optional<std::string> license{};
  std::optional<std::string> downloaded_from{};
  std::optional<std::string> settings_path{};
  bool installing = false;

  // The eight members, in this order: location, canInstall, installVersion,
  // installSize, license, downloadedFrom, settingsPath, installing.
  json::Value to_json() const;
};

// `installing` is the busy flag read when the command was called; `settings_path` the
// stored "media.ffmpeg-path" (none when absent or unreadable).
FfmpegStatus ffmpeg_status(bool installing, const std::filesystem::path& tools_dir,
                           const std::optional<std::string>& settings_path, const Manifest& manifest,
                           const SystemCandidates& system = SystemCandidates::of_this_process());

struct InstallRequest {
  std::filesystem::path tools_dir{};
  Manifest manifest{};
  std::string user_agent{};
  // Reads "media.ffmpeg-path" after the installation; none when absent or unreadable.
  std::function<std::optional<std::string>()> read_settings_path{};
  EventSink emit{};
  DownloadOptions download{};
  SystemCandidates system = SystemCandidates::of_this_process();
};

// The whole installation command: refuses a second one while one runs
// ("media.install_busy"), installs, and answers with the ffmpeg usable afterwards.
// The caller starts the sweep of pending transcodes when this succeeds.
CommandResult<Location> ffmpeg_install(MediaState& state, const InstallRequest& request);

inline void ffmpeg_cancel(MediaState& state) { state.request_cancel(); }

// Checks and stores (through `write_setting`) the user's own path, or clears it
// (none); answers with the ffmpeg that applies from now on.
CommandResult<std::optional<Location>> ffmpeg_set_path(
    const std::optional<std::string>& path, const std::filesystem::path& tools_dir, const Manifest& manifest,
    const std::function<CommandResult<void>(const std::optional<std::string>&)>& write_setting,
    const SystemCandidates& system = SystemCandidates::of_this_process());

// Deletes every managed version. Only a real folder inside the tools folder is
// deleted: a link there is removed itself, never followed.
CommandResult<void> ffmpeg_remove(const std::filesystem::path& tools_dir);

}  // namespace ostrel::media
