// The upload file of a recording: "upload.mp3" in its folder, made from the mixed WAV
// by ffmpeg, adopted as the recording's mixed file by the background transcode, and
// handed to the web application by upload preparation.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/events.hpp"
#include "ostrel/media/decode.hpp"
#include "ostrel/media/ffmpeg.hpp"
#include "ostrel/media/locate.hpp"
#include "ostrel/store/store.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::app::media_commands {

inline constexpr std::string_view kLogTarget = "ostrel_client_lib::media_commands";
inline constexpr std::string_view kUploadName = "upload.mp3";
inline constexpr const char* kUpdatedEvent = "recordings://updated";
inline constexpr std::uint64_t kDefaultMaxBytes = 209'715'200;

// What the media work needs of the application: the global store, the data folder,
// the web application's events, where system copies of ffmpeg are looked for and the
// module of the built-in decoder.
struct MediaEnv {
  std::shared_ptr<store::Store> store;
  std::expected<std::filesystem::path, std::string> data_dir = std::unexpected(std::string("no data folder"));
  EventSink emit = [](const std::string&, const json::Value&) {};
  media::SystemCandidates system = media::SystemCandidates::of_this_process();
  std::filesystem::path decoder = media::decoder_module();
};

// "tools" and "recordings" in the data folder (not created), or "app.no_data_dir".
CommandResult<std::filesystem::path> tools_dir(const MediaEnv& env);
CommandResult<std::filesystem::path> recordings_dir(const MediaEnv& env);

// The user's "media.ffmpeg-path" (none when absent or unreadable).
std::optional<std::string> settings_ffmpeg_path(store::Store& store);

// The lookup with the user's setting and the built-in manifest filled in.
CommandResult<std::optional<media::Location>> find_ffmpeg(const MediaEnv& env);

// A path as stored and sent text: invalid UTF-8 sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// "upload.mp3" in `dir`, reused when it is at least as new as `input`, otherwise
// encoded under a temporary name and moved into place only when complete. One writer
// per upload file at a time; a second waits and then finds the first one's file.
CommandResult<std::filesystem::path> transcode_to_mp3(const media::Ffmpeg& ffmpeg, const std::filesystem::path& dir,
                                                      const std::filesystem::path& input,
                                                      const std::atomic<bool>& cancel,
                                                      const std::function<void(float)>& on_progress);

// True when "upload.mp3" became the recording's mixed file (the WAV it came from is
// then deleted), false when there was nothing to do.
CommandResult<bool> run_transcode(const MediaEnv& env, std::string_view recording_id);

// The background tasks' bodies: they report through the log and "recordings://updated".
void transcode_one(const MediaEnv& env, const std::string& recording_id);
void transcode_pending(const MediaEnv& env);

struct PreparedUpload {
  std::string path;
  std::string name;
  std::string mime;
  std::uint64_t size_bytes = 0;
  bool compressed = false;

  // {"path", "name", "mime", "sizeBytes", "compressed"}
  json::Value to_json() const;
};

// The upload file of a recording found for the caller, at most `max_bytes` long.
CommandResult<PreparedUpload> prepare(const MediaEnv& env, const store::Recording& recording, std::uint64_t max_bytes,
                                      const std::atomic<bool>& cancel);

// A file name made of the title: never empty, at most 120 characters.
std::string safe_name(std::string_view title);

}  // namespace ostrel::app::media_commands
