// The built-in decoder: common audio files to the recordings' WAV format (16 kHz, mono,
// 16-bit PCM) without an outside program. The decoding itself lives in a module of its
// own (the libav* chain and the resampler), opened on the first decode and kept for the
// life of the process, so the client starts without it.
#pragma once

#include "ostrel/media/error.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace ostrel::media {

// Where the client loads the decoder module from: the packaged one beside an installed
// client, or this build folder's.
std::filesystem::path decoder_module();

// Decodes the first audio track of `source` into `destination`, through a temporary
// file beside it ("<name>.wav.part") that only a complete decode moves into place.
// Returns the duration written, in milliseconds. A module that cannot be loaded is a
// `DecodeFailed` like a file the decoder cannot read, so an import falls back to ffmpeg.
MediaResult<std::uint64_t> decode_to_wav(const std::filesystem::path& module, const std::filesystem::path& source,
                                         const std::filesystem::path& destination, const std::atomic<bool>& cancel,
                                         const std::function<void(float)>& on_progress = {});

inline MediaResult<std::uint64_t> decode_to_wav(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                const std::atomic<bool>& cancel,
                                                const std::function<void(float)>& on_progress = {}) {
  return decode_to_wav(decoder_module(), source, destination, cancel, on_progress);
}

// The length of the first audio track of `source` in milliseconds, as its container
// states it or as the demuxer estimates it, without decoding the file.
MediaResult<std::uint64_t> probe_duration_ms(const std::filesystem::path& module, const std::filesystem::path& source);

// Deletes the temporary file when it goes out of scope still armed.
class TempGuard {
 public:
  explicit TempGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempGuard() {
    if (!path_) return;
    std::error_code ec;
    std::filesystem::remove(*path_, ec);
  }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  const std::filesystem::path& path() const { return *path_; }
  std::filesystem::path disarm() {
    auto p = std::move(*path_);
    path_.reset();
    return p;
  }

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace ostrel::media
