// A look-ahead peak limiter: no sample leaves above its ceiling, and none is cut.
// The gain falls before a peak arrives, smoothly, so a loud stretch keeps its shape
// instead of the flat top a clamp leaves.
#pragma once

#include "ostrel/audio/types.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace ostrel::audio {

// Where a recording's peaks are held, in the microphone's processing and in the mix:
// half a decibel below full scale, the gain coming back over 50 ms.
inline constexpr float kRecordingCeiling = 0.944f;  // -0.5 dBFS
inline constexpr float kRecordingRelease = 0.05f * kSampleRate;

class PeakLimiter {
 public:
  // Half a millisecond at 16 kHz: the samples come out this much later.
  static constexpr std::size_t kLookahead = 8;

  // `release_samples`: the time constant over which the gain comes back after a peak.
  PeakLimiter(float ceiling, float release_samples);

  // In place, in the order the samples were recorded.
  void apply(std::span<float> samples);

 private:
  static constexpr std::size_t kWindow = kLookahead + 1;

  float ceiling_;
  float release_;
  float gain_ = 1.0f;
  std::size_t at_ = 0;
  std::array<float, kWindow> delayed_{};   // the last samples in, the oldest next out
  std::array<float, kWindow> required_{};  // the gain each of them needs
  std::array<float, kWindow> lowest_{};    // the least of `required_` at each step
};

}  // namespace ostrel::audio
