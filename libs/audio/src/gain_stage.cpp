/*
 * Runs a frame through voice detection, adaptive gain and a peak limiter, in place. The frame is
 * scaled up to the 16-bit range, rated for speech, amplified, scaled back and then limited. The
 * peak measured after the gain is kept for the next call, so frames must arrive in recording
 * order.
 */
#include "gain_stage.hpp"

#include "peak_limiter.hpp"

#include <modules/audio_processing/agc2/adaptive_digital_gain_controller.h>
#include <modules/audio_processing/agc2/cpu_features.h>
#include <modules/audio_processing/agc2/vad_wrapper.h>
#include <modules/audio_processing/logging/apm_data_dumper.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace ostrel::audio {

// Declaration order matters: `gain` is given the address of `dumper`, so `dumper` must be built
// first and destroyed last. Moving a GainStage moves the pointer to this struct, not the struct,
// so that address stays valid.
struct GainStage::Impl {
  explicit Impl(const AdaptiveGainSettings& settings)
      : dumper(0),
        voice(settings.vad_reset_period_ms, webrtc::GetAvailableCpuFeatures(), static_cast<int>(kSampleRate)),
        gain(&dumper, settings, static_cast<int>(kSampleRate), 1),
        limiter(kRecordingCeiling, kRecordingRelease) {}

  static constexpr float kFullScale = 32768.0f;
  webrtc::ApmDataDumper dumper;
  webrtc::VoiceActivityDetectorWrapper voice;
  webrtc::AdaptiveDigitalGainController gain;
  PeakLimiter limiter;
  std::array<float, kFrameSamples> scaled{};
  float last_peak = 0.0f;  // what the gain's last frame reached, which holds back a rise
};

AdaptiveGainSettings GainStage::settings() {
  AdaptiveGainSettings digital;
  digital.enabled = true;
  digital.headroom_db = 5.0f;
  digital.max_gain_db = 50.0f;
  digital.initial_gain_db = 15.0f;
  digital.max_gain_change_db_per_second = 6.0f;
  digital.max_output_noise_level_dbfs = -50.0f;
  return digital;
}

GainStage::GainStage() : impl_(std::make_unique<Impl>(settings())) {}
GainStage::GainStage(GainStage&&) noexcept = default;
GainStage& GainStage::operator=(GainStage&&) noexcept = default;
GainStage::~GainStage() = default;

void GainStage::apply(float* samples) {
  auto& s = *impl_;
  // the controller works on the 16-bit scale
  for (std::size_t i = 0; i < kFrameSamples; ++i) s.scaled[i] = samples[i] * Impl::kFullScale;
  float* channels[] = {s.scaled.data()};
  const webrtc::AudioFrameView<float> frame(channels, 1, static_cast<int>(kFrameSamples));
  const float speech = s.voice.Analyze(webrtc::AudioFrameView<const float>(frame));
  // `last_peak` still holds the previous frame's peak here, 0 on the first call; it is measured
  // anew below, after the gain but before the limiter.
  s.gain.Process(frame, speech, s.last_peak);
  s.last_peak = 0.0f;
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    s.last_peak = std::max(s.last_peak, std::fabs(s.scaled[i]));
    samples[i] = s.scaled[i] / Impl::kFullScale;
  }
  s.limiter.apply(std::span(samples, kFrameSamples));
}

}  // namespace ostrel::audio
