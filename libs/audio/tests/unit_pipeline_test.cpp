#include "ostrel/audio/pipeline.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel::audio {
namespace {

struct Rig {
  std::shared_ptr<FrameBus> bus = FrameBus::make();
  Subscription sub = bus->subscribe();
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);

  std::vector<PcmFrame> drain() {
    std::vector<PcmFrame> out;
    while (auto f = sub.receiver->try_recv()) out.push_back(*f);
    return out;
  }
  // waits until the pipeline has taken everything out of the ring
  static void settle(const SpscRing::Producer& producer) {
    while (producer.free_slots() != kRingSamples) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

TEST(Pipeline, MonoAt16kPassesUnchangedWithContinuousPositionsAndTheClockStamp) {
  Rig rig;
  auto [producer, consumer] = SpscRing::make(kRingSamples);
  auto p = Pipeline::spawn(SourceKind::System, std::move(consumer), 16000, 1, rig.bus, rig.paused, 1600,
                           [] { return std::uint64_t{4242}; });
  ASSERT_TRUE(p);
  std::vector<float> input(480);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) / 1000.0f;
  producer.push(input);
  Rig::settle(producer);
  EXPECT_EQ(p->finish(), 1600u + 480u);
  auto frames = rig.drain();
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].position, 1600 + i * kFrameSamples);
    EXPECT_EQ(frames[i].source, SourceKind::System);
    EXPECT_EQ(frames[i].published_at, 4242u);
    EXPECT_EQ((*frames[i].samples)[0], input[i * kFrameSamples]);
  }
}

TEST(Pipeline, PauseDropsAudioAndPartialFrame) {
  Rig rig;
  auto [producer, consumer] = SpscRing::make(kRingSamples);
  auto p = Pipeline::spawn(SourceKind::Mic, std::move(consumer), 16000, 1, rig.bus, rig.paused, 0);
  ASSERT_TRUE(p);
  producer.push(std::vector<float>(250, 0.1f));  // one frame and 90 pending
  Rig::settle(producer);
  rig.paused->store(true);
  producer.push(std::vector<float>(1000, 0.9f));  // arrives while paused
  Rig::settle(producer);
  rig.paused->store(false);
  producer.push(std::vector<float>(160, 0.2f));
  Rig::settle(producer);
  auto frames = rig.drain();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].position, 160u);
  EXPECT_FLOAT_EQ((*frames[1].samples)[0], 0.2f);
  EXPECT_EQ(p->finish(), 320u);
}

TEST(Pipeline, FinishProcessesWhatIsLeftInTheRing) {
  Rig rig;
  auto [producer, consumer] = SpscRing::make(kRingSamples);
  // stereo at 48 kHz, and a channel count of 0 taken as 1 in a second pipeline
  auto p = Pipeline::spawn(SourceKind::Mic, std::move(consumer), 48000, 2, rig.bus, rig.paused, 0);
  ASSERT_TRUE(p);
  producer.push(std::vector<float>(2 * 1080 * 3, 0.5f));
  auto end = p->finish();
  EXPECT_EQ(end, 3 * 360 / 160 * 160u);
  EXPECT_EQ(rig.drain().size(), 6u);

  auto [producer2, consumer2] = SpscRing::make(kRingSamples);
  auto p2 = Pipeline::spawn(SourceKind::Mic, std::move(consumer2), 16000, 0, rig.bus, rig.paused, end);
  producer2.push(std::vector<float>(1000, 0.1f));
  EXPECT_EQ(p2->finish(), end + 960);
  auto frames = rig.drain();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames.front().position, end);
}

}  // namespace
}  // namespace ostrel::audio
