#include "ostrel/audio/pipeline.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;

struct Rig {
  std::shared_ptr<FrameBus> bus = FrameBus::make();
  Subscription sub = bus->subscribe();

  std::vector<PcmFrame> drain() {
    std::vector<PcmFrame> out;
    while (auto f = sub.receiver->try_recv()) out.push_back(*f);
    return out;
  }
  // waits until the pipeline has taken everything out of the ring
  static void settle(const SpscRing::Producer& producer) {
    while (producer.free_slots() != kRingSamples) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(20ms);
  }
};

// Running from t0 for one second, paused for one, running again from t0 + 2 s.
const Clock::time_point t0 = Clock::now();
std::optional<Placement> paused_second_second(Clock::time_point t) {
  auto s = std::chrono::duration<double>(t - t0).count();
  if (s < 0 || (s >= 1 && s < 2)) return std::nullopt;
  if (s < 1) return Placement{0, to_samples(std::chrono::duration<double>(s))};
  return Placement{1, to_samples(std::chrono::duration<double>(s - 1))};
}

TEST(Pipeline, MonoAt16kPassesUnchangedWithContinuousPositionsAndCaptureTimes) {
  Rig rig;
  auto [producer, consumer] = SpscRing::make(kRingSamples);
  auto p = Pipeline::spawn(SourceKind::System, std::move(consumer), 16000, 1, rig.bus, 1600, paused_second_second);
  ASSERT_TRUE(p);
  std::vector<float> input(480);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) / 1000.0f;
  producer.push(input, t0 + 250ms);
  Rig::settle(producer);
  EXPECT_EQ(p->finish(), 1600u + 480u);
  auto frames = rig.drain();
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].position, 1600 + i * kFrameSamples);
    EXPECT_EQ(frames[i].source, SourceKind::System);
    EXPECT_NEAR(static_cast<double>(frames[i].captured_at), 4000.0 + static_cast<double>(i * kFrameSamples), 1);
    EXPECT_EQ((*frames[i].samples)[0], input[i * kFrameSamples]);
  }
}

// A converted frame shows the input of a moment earlier than its first sample's
// arrival by the converter's delay; its capture time accounts for that.
TEST(Pipeline, ConvertedFramesAreTimedThroughTheConverterDelay) {
  Rig rig;
  auto [producer, consumer] = SpscRing::make(kRingSamples);
  auto p = Pipeline::spawn(SourceKind::Mic, std::move(consumer), 48000, 2, rig.bus, 0, paused_second_second);
  ASSERT_TRUE(p);
  producer.push(std::vector<float>(2 * 1080 * 4, 0.5f), t0 + 500ms);
  Rig::settle(producer);
  p->finish();
  auto frames = rig.drain();
  ASSERT_FALSE(frames.empty());
  auto converter = StreamResampler::create(48000);
  const double delay = converter->delay_input_frames() / 3;  // in 16 kHz samples
  ASSERT_GT(delay, 40);
  // the first output sample shows the input `delay` before the push's first sample
  EXPECT_NEAR(static_cast<double>(frames[0].captured_at), 8000 - delay, 1);
  EXPECT_NEAR(static_cast<double>(frames[1].captured_at), 8000 - delay + 160, 1);
}

TEST(Pipeline, AudioCapturedWhilePausedIsInNoFrameAndPositionsGoOn) {
  Rig rig;
  auto [producer, consumer] = SpscRing::make(kRingSamples);
  auto p = Pipeline::spawn(SourceKind::Mic, std::move(consumer), 16000, 1, rig.bus, 0, paused_second_second);
  ASSERT_TRUE(p);
  producer.push(std::vector<float>(250, 0.1f), t0 + 100ms);  // one frame and 90 pending
  Rig::settle(producer);
  producer.push(std::vector<float>(1000, 0.9f), t0 + 1500ms);  // captured while paused
  Rig::settle(producer);
  producer.push(std::vector<float>(480, 0.2f), t0 + 2500ms);
  Rig::settle(producer);
  EXPECT_EQ(p->finish(), 3 * kFrameSamples);
  auto frames = rig.drain();
  // the frame that began before the pause ends in it, the one that began in it ends
  // after the resume: both go
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].position, 0u);
  EXPECT_FLOAT_EQ((*frames[0].samples)[0], 0.1f);
  EXPECT_NEAR(static_cast<double>(frames[0].captured_at), 1600, 1);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(frames[i].position, i * kFrameSamples);
    EXPECT_FLOAT_EQ((*frames[i].samples)[0], 0.2f);
    EXPECT_FLOAT_EQ((*frames[i].samples)[159], 0.2f);
  }
  // one second before the pause, then half a second and 30 samples after the resume
  EXPECT_NEAR(static_cast<double>(frames[1].captured_at), 16000 + 8000 + 30, 1);
  // the writer places the first frame of each stretch exactly
  EXPECT_EQ((std::vector<bool>{frames[0].starts_stretch, frames[1].starts_stretch, frames[2].starts_stretch}),
            (std::vector<bool>{true, true, false}));
}

TEST(Pipeline, FinishProcessesWhatIsLeftInTheRing) {
  Rig rig;
  auto [producer, consumer] = SpscRing::make(kRingSamples);
  // stereo at 48 kHz, and a channel count of 0 taken as 1 in a second pipeline
  auto p = Pipeline::spawn(SourceKind::Mic, std::move(consumer), 48000, 2, rig.bus, 0);
  ASSERT_TRUE(p);
  producer.push(std::vector<float>(2 * 1080 * 3, 0.5f), Clock::now());
  auto end = p->finish();
  EXPECT_EQ(end, 3 * 360 / 160 * 160u);
  EXPECT_EQ(rig.drain().size(), 6u);

  auto [producer2, consumer2] = SpscRing::make(kRingSamples);
  auto p2 = Pipeline::spawn(SourceKind::Mic, std::move(consumer2), 16000, 0, rig.bus, end);
  producer2.push(std::vector<float>(1000, 0.1f), Clock::now());
  EXPECT_EQ(p2->finish(), end + 960);
  auto frames = rig.drain();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames.front().position, end);
}

TEST(ActiveClock, PlacesCaptureTimesOnTheActiveTimeLine) {
  ActiveClock clock;
  const auto begin = Clock::now() - 2s;
  EXPECT_FALSE(clock.place(begin));  // not started: nothing belongs to the recording
  EXPECT_EQ(clock.elapsed_samples(), 0u);
  clock.start(begin);
  EXPECT_FALSE(clock.place(begin - 1ms));
  auto early = clock.place(begin + 1s);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->stretch, 0u);
  EXPECT_NEAR(static_cast<double>(early->sample), 16000, 1);
  clock.stop();
  const auto paused_at = Clock::now();
  EXPECT_FALSE(clock.place(paused_at + 1ms));
  const auto active = clock.elapsed_samples();
  EXPECT_NEAR(static_cast<double>(active), 32000, 800);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clock.elapsed_samples(), active);
  clock.restart();
  auto late = clock.place(Clock::now() + 500ms);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->stretch, 1u);
  EXPECT_NEAR(static_cast<double>(late->sample), static_cast<double>(active) + 8000, 160);
  // a moment of the pause still has no place after the resume
  EXPECT_FALSE(clock.place(paused_at + 10ms));
  EXPECT_EQ(clock.place(begin + 1s)->sample, early->sample);
}

}  // namespace
}  // namespace ostrel::audio
