#include "ostrel/audio/bus.hpp"
#include "ostrel/audio/ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace ostrel::audio {
namespace {

PcmFrame frame_at(std::uint64_t position) {
  return {std::make_shared<const std::vector<float>>(kFrameSamples, 0.25f), position, SourceKind::Mic};
}

TEST(SpscRing, WritesWhatFitsWrapsAroundAndNotesCaptureTimes) {
  auto [producer, consumer] = SpscRing::make(100);
  const auto t0 = Clock::now();
  EXPECT_FALSE(consumer.anchor());
  std::vector<float> input(100);
  std::iota(input.begin(), input.end(), 0.0f);
  EXPECT_EQ(producer.push(std::span(input).first(40), t0), 40u);
  std::vector<float> out;
  consumer.drain_into(out);
  EXPECT_EQ(out.size(), 40u);
  // 60 slots before the end, then the wrap: 100 samples with 100 free fit exactly
  EXPECT_EQ(producer.push(input, t0 + std::chrono::seconds(1)), 100u);
  // nothing fits: the capture time of samples that were lost is not noted
  EXPECT_EQ(producer.push(input, t0 + std::chrono::seconds(2)), 0u);
  auto anchor = consumer.anchor();
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->sample, 40u);
  EXPECT_EQ(anchor->at, t0 + std::chrono::seconds(1));
  out.clear();
  EXPECT_EQ(consumer.drain_into(out), 100u);
  EXPECT_EQ(out, input);
  EXPECT_EQ(consumer.taken(), 140u);
  EXPECT_EQ(producer.free_slots(), 100u);
}

TEST(SpscRing, AWaitingConsumerWakesOnAPushOrItsWaker) {
  auto [producer, consumer] = SpscRing::make(100);
  for (bool by_push : {true, false}) {
    const auto seen = consumer.wake_count();
    std::jthread other([&, by_push] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (by_push) producer.push(std::vector<float>(3, 1.0f), Clock::now());
      else consumer.waker()();
    });
    consumer.wait(seen);
    EXPECT_NE(consumer.wake_count(), seen);
  }
  // a wake-up that came before the wait is not lost
  const auto seen = consumer.wake_count();
  consumer.waker()();
  consumer.wait(seen);
}

// A batch takes every queued item once enough have come, when the bound passes with
// fewer, or at the close; nothing sent is lost or reordered on the way.
TEST(Channel, BatchesWakeWhenFullAtTheBoundOrAtTheClose) {
  using namespace std::chrono_literals;
  Channel<int> channel;
  std::vector<int> got;
  std::atomic<bool> woke{false};
  {
    std::jthread receiver([&] {
      channel.recv_batch(got, 3, 10s);
      woke = true;
    });
    channel.try_send(1);
    channel.try_send(2);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(woke) << "two of three items woke the receiver";
    channel.try_send(3);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));

  channel.try_send(4);
  ASSERT_TRUE(channel.recv_batch(got, 3, 20ms));  // the bound passes with one item
  EXPECT_EQ(got, (std::vector<int>{4}));
  ASSERT_TRUE(channel.recv_batch(got, 3, 1ms));
  EXPECT_TRUE(got.empty());

  channel.try_send(5);
  {
    std::jthread closer([&] {
      std::this_thread::sleep_for(50ms);
      channel.close();
    });
    ASSERT_TRUE(channel.recv_batch(got, 3, 10s));
  }
  EXPECT_EQ(got, (std::vector<int>{5}));
  EXPECT_FALSE(channel.recv_batch(got, 3, 10s));
  // the usual receive still wakes for each item
  Channel<int> single;
  std::jthread sender([&] {
    std::this_thread::sleep_for(20ms);
    single.try_send(6);
  });
  EXPECT_EQ(single.recv(), 6);
}

TEST(FrameBus, FullQueueDropsAndCountsWithoutTouchingOthers) {
  auto bus = FrameBus::make();
  auto stalled = bus->subscribe();
  auto reader = bus->subscribe();
  for (std::uint64_t i = 0; i < kSubscriberCapacity + 5; ++i) {
    bus->publish(frame_at(i * kFrameSamples));
    ASSERT_TRUE(reader.receiver->try_recv());
  }
  EXPECT_EQ(stalled.dropped->load(), 5u);
  EXPECT_EQ(reader.dropped->load(), 0u);
  auto first = stalled.receiver->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->position, 0u);
}

TEST(FrameBus, CopiesShareSamplesAndCloseDeliversQueuedFrames) {
  auto bus = FrameBus::make();
  auto a = bus->subscribe();
  auto b = bus->subscribe();
  for (int i = 0; i < 10; ++i) bus->publish(frame_at(static_cast<std::uint64_t>(i) * kFrameSamples));
  bus->close();
  bus->publish(frame_at(9999));
  int received = 0;
  PcmFrame fa, fb;
  while (a.receiver->recv_for(std::chrono::milliseconds(10), fa) == RecvStatus::Item) {
    ASSERT_EQ(b.receiver->recv_for(std::chrono::milliseconds(10), fb), RecvStatus::Item);
    EXPECT_EQ(fa.samples.get(), fb.samples.get());
    ++received;
  }
  EXPECT_EQ(received, 10);
  EXPECT_EQ(a.receiver->recv_for(std::chrono::milliseconds(10), fa), RecvStatus::Closed);

  // a subscription after close is a fresh, working subscriber
  auto late = bus->subscribe();
  bus->publish(frame_at(1));
  EXPECT_TRUE(late.receiver->try_recv());
}

TEST(FrameBus, ReleasedSubscriptionIsRemovedAtNextPublish) {
  auto bus = FrameBus::make();
  std::weak_ptr<std::atomic<std::uint64_t>> counter;
  {
    auto gone = bus->subscribe();
    counter = gone.dropped;
  }
  EXPECT_FALSE(counter.expired());  // still listed until the next publish
  bus->publish(frame_at(0));
  EXPECT_TRUE(counter.expired());
}

}  // namespace
}  // namespace ostrel::audio
