// Publish and subscribe of frames. Every subscriber has its own bounded queue; a full
// queue loses the frame and counts it, so a publisher never waits for a consumer.
#pragma once

#include "ostrel/audio/channel.hpp"
#include "ostrel/audio/types.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::audio {

inline constexpr std::size_t kSubscriberCapacity = 4096;

struct Subscription {
  Receiver<PcmFrame> receiver;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
};

class FrameBus {
 public:
  static std::shared_ptr<FrameBus> make() { return std::make_shared<FrameBus>(); }

  // Receives the frames published from now on.
  Subscription subscribe();
  // Offers each subscriber its own copy (samples shared); full queues count a drop,
  // released subscriptions are removed.
  void publish(const PcmFrame& frame);
  // Ends every current subscription after what is queued; later subscribers are fresh.
  void close();

 private:
  struct Subscriber {
    std::shared_ptr<Channel<PcmFrame>> channel;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  };
  std::mutex mutex_;
  std::vector<Subscriber> subscribers_;
};

}  // namespace ostrel::audio
