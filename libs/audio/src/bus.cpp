/*
 * Hands each published frame to every subscriber's own bounded channel under one mutex; a full
 * channel costs that subscriber the frame and adds one to its drop count, and a disconnected one
 * is removed.
 */
#include "ostrel/audio/bus.hpp"

#include <algorithm>

namespace ostrel::audio {

Subscription FrameBus::subscribe() {
  auto channel = std::make_shared<Channel<PcmFrame>>(kSubscriberCapacity);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::lock_guard lock(mutex_);
  subscribers_.push_back({channel, dropped});
  return {Receiver<PcmFrame>(channel), dropped};
}

void FrameBus::publish(const PcmFrame& frame) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [&](Subscriber& s) {
    switch (s.channel->try_send(frame)) {
      case SendResult::Sent: return false;
      case SendResult::Full: s.dropped->fetch_add(1, std::memory_order_relaxed); return false;
      case SendResult::Disconnected: break;
    }
    return true;
  });
}

void FrameBus::close() {
  std::vector<Subscriber> ended;
  {
    std::lock_guard lock(mutex_);
    // Emptied under the lock, so the channels can be closed without holding it.
    ended.swap(subscribers_);
  }
  for (auto& s : ended) s.channel->close();
}

}  // namespace ostrel::audio
