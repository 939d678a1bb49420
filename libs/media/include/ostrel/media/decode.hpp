// The built-in decoder: common audio files to the recordings' WAV format (16 kHz, mono,
// 16-bit PCM) without an outside program. Files are untrusted: only the listed
// containers and codecs are opened, and the decoder reads nothing but the one file.
#pragma once

#include "ostrel/audio/resampler.hpp"
#include "ostrel/media/error.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace ostrel::media {

// Decodes the first audio track of `source` into `destination`, through a temporary
// file beside it ("<name>.wav.part") that only a complete decode moves into place.
// Returns the duration written, in milliseconds.
MediaResult<std::uint64_t> decode_to_wav(const std::filesystem::path& source, const std::filesystem::path& destination,
                                         const std::atomic<bool>& cancel,
                                         const std::function<void(float)>& on_progress = {});

// Deletes the temporary file when it goes out of scope still armed.
class TempGuard {
 public:
  explicit TempGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempGuard();
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  std::filesystem::path disarm();

 private:
  std::optional<std::filesystem::path> path_;
};

// The step from the source rate to 16 kHz: an FFT converter on fixed chunks, or a
// pass-through at 16 kHz already.
class Resample {
 public:
  static MediaResult<Resample> create(std::uint32_t source_rate);

  bool passthrough() const { return !converter_; }
  // Appends mono input; converts every whole chunk of it into `out`.
  void push(const std::vector<float>& mono, std::vector<float>& out);
  // Converts what is pending at the end, zero-padded, keeping only the share of the
  // output that corresponds to real input.
  void finish(std::vector<float>& out);

 private:
  explicit Resample(std::optional<audio::FixedRatioResampler> converter);
  void run(float share, std::size_t frames, std::vector<float>& out);

  std::optional<audio::FixedRatioResampler> converter_;
  std::vector<float> pending_;
  std::vector<float> scratch_;
};

}  // namespace ostrel::media
