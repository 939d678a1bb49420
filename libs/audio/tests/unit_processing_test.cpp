#include "gain_stage.hpp"
#include "ostrel/audio/processing.hpp"
#include "ostrel/audio/wav.hpp"

#include <gtest/gtest.h>
#include <modules/audio_processing/aec3/aec3_common.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace ostrel::audio {

// Twenty seconds of something like speech: syllables of a voice whose pitch wanders,
// through vowel formants that change from one syllable to the next, with hissed
// consonants and pauses between words; its peak scaled to `peak`. The mixdown's tests
// use it too.
std::vector<float> speech_like(float peak) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> hiss(0.0f, 1.0f);
  constexpr double kRate = kSampleRate;
  std::vector<float> out;
  struct Resonator {
    double b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    void tune(double f, double bandwidth) {
      const double r = std::exp(-std::numbers::pi * bandwidth / kRate);
      a1 = -2 * r * std::cos(2 * std::numbers::pi * f / kRate);
      a2 = r * r;
      b0 = 1 - r;
    }
    double operator()(double x) {
      const double y = b0 * x - a1 * y1 - a2 * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  } f1, f2, f3;
  double phase = 0;
  while (out.size() < 20 * kSampleRate) {
    const auto syllable = static_cast<std::size_t>((0.12 + 0.2 * unit(rng)) * kRate);
    f1.tune(300 + 500 * unit(rng), 80);
    f2.tune(900 + 1400 * unit(rng), 120);
    f3.tune(2400 + 600 * unit(rng), 160);
    const double pitch = 100 + 120 * unit(rng);
    const bool hissed = unit(rng) < 0.3;
    for (std::size_t i = 0; i < syllable; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(syllable);
      const double envelope = std::sin(std::numbers::pi * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t));
      phase += (pitch * (1 + 0.1 * std::sin(2 * std::numbers::pi * t))) / kRate;
      double excitation = phase >= 1 ? 1.0 : 0.0;
      if (phase >= 1) phase -= 1;
      if (hissed && t < 0.25) excitation = 0.05 * hiss(rng);
      out.push_back(static_cast<float>(envelope * f3(f2(f1(excitation * 40)))));
    }
    if (unit(rng) < 0.35) out.resize(out.size() + static_cast<std::size_t>((0.1 + 0.4 * unit(rng)) * kRate), 0.0f);
  }
  float max = 0;
  for (float v : out) max = std::max(max, std::fabs(v));
  for (auto& v : out) v *= peak / max;
  return out;
}

namespace {

PcmFrame frame_of(std::vector<float> samples, SourceKind kind, std::uint64_t position = 0) {
  return {std::make_shared<const std::vector<float>>(std::move(samples)), position, kind};
}

ProcessingOptions all_off() { return ProcessingOptions{{}, {}, 60}; }

// The library's own kernel choice, made inside the library: it reaches the AVX2 kernels
// only through our answer to its processor question.
TEST(FrameProcessor, TheLibraryPicksTheWidestKernelsTheProcessorHas) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "no AVX2 and FMA here";
  EXPECT_EQ(webrtc::DetectOptimization(), webrtc::Aec3Optimization::kAvx2);
}

TEST(FrameProcessor, BlocksExistOnlyWhereASwitchNeedsThem) {
  EXPECT_FALSE(FrameProcessor::create(all_off(), true));

  auto system_echo_only = all_off();
  system_echo_only.system.echo_cancel = true;
  auto p = FrameProcessor::create(system_echo_only, true);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->has_block(SourceKind::System));
  EXPECT_FALSE(p->has_block(SourceKind::Mic));
  auto mic = frame_of(std::vector<float>(kFrameSamples, 0.1f), SourceKind::Mic);
  EXPECT_EQ(p->process(mic).samples.get(), mic.samples.get());

  // echo cancellation needs a system source
  auto mic_echo = all_off();
  mic_echo.mic.echo_cancel = true;
  EXPECT_FALSE(FrameProcessor::create(mic_echo, false));
  mic_echo.mic.high_pass = true;
  auto mic_only = FrameProcessor::create(mic_echo, false);
  ASSERT_TRUE(mic_only);
  EXPECT_FALSE(mic_only->echo_cancel());
}

TEST(FrameProcessor, DelayHintIsClampedAndShortFramesPassUntouched) {
  for (auto [hint, expected] : {std::pair{-20, 0}, {60, 60}, {2000, 500}}) {
    auto o = all_off();
    o.mic.echo_cancel = true;
    o.echo_delay_hint_ms = hint;
    EXPECT_EQ(FrameProcessor::create(o, true)->stream_delay_ms(), expected);
  }
  auto o = all_off();
  o.mic.auto_gain = true;
  auto p = FrameProcessor::create(o, false);
  auto short_frame = frame_of(std::vector<float>(159, 0.3f), SourceKind::Mic, 480);
  auto out = p->process(short_frame);
  EXPECT_EQ(out.samples.get(), short_frame.samples.get());
  auto whole = frame_of(std::vector<float>(kFrameSamples, 0.01f), SourceKind::Mic, 480);
  auto processed = p->process(whole);
  EXPECT_NE(processed.samples.get(), whole.samples.get());
  EXPECT_EQ(processed.position, 480u);
  EXPECT_EQ(processed.source, SourceKind::Mic);
  EXPECT_FLOAT_EQ((*whole.samples)[0], 0.01f);  // the input's list is left as it was
}

// The microphone hears the loudspeakers 60 ms late at half level.
double echo_energy_after(bool echo_cancel) {
  auto o = all_off();
  o.mic.echo_cancel = echo_cancel;
  auto p = FrameProcessor::create(o, true);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  const std::size_t delay = 960, frames = 800;
  std::vector<float> far(frames * kFrameSamples + delay);
  for (auto& v : far) v = noise(rng);
  double energy = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    std::vector<float> system(far.begin() + static_cast<std::ptrdiff_t>(delay + f * kFrameSamples),
                              far.begin() + static_cast<std::ptrdiff_t>(delay + (f + 1) * kFrameSamples));
    std::vector<float> mic(kFrameSamples);
    for (std::size_t i = 0; i < kFrameSamples; ++i) mic[i] = 0.5f * far[f * kFrameSamples + i];
    auto sys_frame = frame_of(system, SourceKind::System);
    auto mic_frame = frame_of(mic, SourceKind::Mic);
    if (p) {
      p->process(sys_frame);
      mic_frame = p->process(mic_frame);
    }
    if (f >= frames - 300)
      for (float v : *mic_frame.samples) energy += static_cast<double>(v) * v;
  }
  return energy;
}

TEST(FrameProcessor, EchoCancellationRemovesTheLoudspeakerEcho) {
  double off = echo_energy_after(false);
  double on = echo_energy_after(true);
  EXPECT_GE(10 * std::log10(off / on), 10.0) << "off " << off << " on " << on;
}

// A hot microphone through the default processing: the gain that lifts a quiet voice
// must not drive a loud one into the stored format's limits.
TEST(FrameProcessor, DefaultProcessingNeverClipsSpeechPeakingAtMinus1Dbfs) {
  const auto speech = speech_like(std::pow(10.0f, -1.0f / 20));
  for (bool with_system : {false, true}) {
    SCOPED_TRACE(with_system ? "beside system audio" : "microphone alone");
    ProcessingOptions defaults;
    defaults.mic = {true, NoiseLevel::Moderate, true, true};
    auto p = FrameProcessor::create(defaults, with_system);
    ASSERT_TRUE(p);
    std::size_t at_full_scale = 0;
    // A clamp anywhere on the way leaves a flat top: loud samples of one value in a row.
    std::size_t flat_tops = 0;
    std::size_t equal_run = 0;
    std::int16_t previous = 0;
    float peak = 0;
    for (std::size_t at = 0; at + kFrameSamples <= speech.size(); at += kFrameSamples) {
      if (with_system) p->process(frame_of(std::vector<float>(kFrameSamples, 0.0f), SourceKind::System));
      auto out = p->process(frame_of({speech.begin() + static_cast<std::ptrdiff_t>(at),
                                      speech.begin() + static_cast<std::ptrdiff_t>(at + kFrameSamples)},
                                     SourceKind::Mic));
      for (float v : *out.samples) {
        peak = std::max(peak, std::fabs(v));
        const std::int16_t pcm = to_pcm16(v);
        if (std::abs(pcm) == 32767) ++at_full_scale;
        equal_run = pcm == previous ? equal_run + 1 : 1;
        if (equal_run == 3 && std::abs(pcm) > 16384) ++flat_tops;
        previous = pcm;
      }
    }
    // the limiter's ceiling, half a decibel below full scale: nothing is clamped
    EXPECT_EQ(at_full_scale, 0u) << "peak " << peak;
    EXPECT_EQ(flat_tops, 0u) << "peak " << peak;
    EXPECT_LT(peak, 0.95f);
    EXPECT_GT(peak, 0.3f) << "the voice is still there";
  }
}

// What the gain stage is for: the library's own adaptive gain, with its own limiter,
// still clamps a hot voice at full scale. When this fails, the library no longer
// needs our stage (gain_stage.hpp says what to do then).
TEST(GainStage, TheLibrarysOwnGainStillCutsFlatTops) {
  const auto speech = speech_like(std::pow(10.0f, -1.0f / 20));
  webrtc::AudioProcessing::Config config;
  config.gain_controller2.enabled = true;
  config.gain_controller2.adaptive_digital = GainStage::settings();
  auto apm = webrtc::AudioProcessingBuilder().SetConfig(config).Create();
  ASSERT_TRUE(apm);
  const webrtc::StreamConfig stream(static_cast<int>(kSampleRate), 1);
  std::array<float, kFrameSamples> out{};
  std::size_t flat_tops = 0, equal_run = 0;
  std::int16_t previous = 0;
  for (std::size_t at = 0; at + kFrameSamples <= speech.size(); at += kFrameSamples) {
    const float* src[] = {speech.data() + at};
    float* dst[] = {out.data()};
    ASSERT_EQ(apm->ProcessStream(src, stream, stream, dst), webrtc::AudioProcessing::kNoError);
    for (float v : out) {
      const std::int16_t pcm = to_pcm16(v);
      equal_run = pcm == previous ? equal_run + 1 : 1;
      if (equal_run == 3 && std::abs(pcm) > 16384) ++flat_tops;
      previous = pcm;
    }
  }
  EXPECT_GT(flat_tops, 0u) << "the library's own gain no longer cuts flat tops: GainStage can go";
}

// The same gain lifts a quiet voice: after a few seconds of speech its peaks come out
// well above where they went in.
TEST(FrameProcessor, DefaultProcessingLiftsAQuietVoice) {
  const float in_peak = std::pow(10.0f, -35.0f / 20);
  const auto speech = speech_like(in_peak);
  ProcessingOptions defaults;
  defaults.mic = {true, NoiseLevel::Moderate, true, true};
  auto p = FrameProcessor::create(defaults, false);
  ASSERT_TRUE(p);
  float late_peak = 0;
  for (std::size_t at = 0; at + kFrameSamples <= speech.size(); at += kFrameSamples) {
    auto out = p->process(frame_of({speech.begin() + static_cast<std::ptrdiff_t>(at),
                                    speech.begin() + static_cast<std::ptrdiff_t>(at + kFrameSamples)},
                                   SourceKind::Mic));
    if (at < speech.size() / 2) continue;
    for (float v : *out.samples) late_peak = std::max(late_peak, std::fabs(v));
  }
  EXPECT_GT(20 * std::log10(late_peak / in_peak), 15.0f) << "peak " << late_peak;
}

}  // namespace
}  // namespace ostrel::audio
