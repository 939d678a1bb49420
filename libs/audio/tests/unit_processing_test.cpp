#include "ostrel/audio/processing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ostrel::audio {
namespace {

PcmFrame frame_of(std::vector<float> samples, SourceKind kind, std::uint64_t position = 0) {
  return {std::make_shared<const std::vector<float>>(std::move(samples)), position, kind};
}

ProcessingOptions all_off() { return ProcessingOptions{{}, {}, 60}; }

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

}  // namespace
}  // namespace ostrel::audio
