// A lock-free single-producer single-consumer ring of floats between a device's data
// callback (which must never block) and the pipeline thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace ostrel::audio {

// The capture ring of a source: about 10.9 s of 48 kHz stereo.
inline constexpr std::size_t kRingSamples = 1 << 20;

class SpscRing {
 public:
  class Producer;
  class Consumer;
  // Both ends share one ring of `capacity` slots.
  static std::pair<Producer, Consumer> make(std::size_t capacity);

  class Producer {
   public:
    std::size_t free_slots() const;
    // Writes as many leading samples as fit; returns how many did. Never waits and
    // never overwrites unread samples.
    std::size_t push(std::span<const float> samples);

   private:
    friend class SpscRing;
    explicit Producer(std::shared_ptr<SpscRing> ring) : ring_(std::move(ring)) {}
    std::shared_ptr<SpscRing> ring_;
  };

  class Consumer {
   public:
    std::size_t available() const;
    // Appends every available sample to `out` and frees their slots.
    std::size_t drain_into(std::vector<float>& out);

   private:
    friend class SpscRing;
    explicit Consumer(std::shared_ptr<SpscRing> ring) : ring_(std::move(ring)) {}
    std::shared_ptr<SpscRing> ring_;
  };

  explicit SpscRing(std::size_t capacity) : slots_(capacity) {}

 private:
  std::vector<float> slots_;
  // Monotonic counts; the slot of count n is n % capacity.
  alignas(64) std::atomic<std::size_t> written_{0};
  alignas(64) std::atomic<std::size_t> read_{0};
};

inline std::pair<SpscRing::Producer, SpscRing::Consumer> SpscRing::make(std::size_t capacity) {
  auto ring = std::make_shared<SpscRing>(capacity);
  return {Producer(ring), Consumer(ring)};
}

inline std::size_t SpscRing::Producer::free_slots() const {
  auto w = ring_->written_.load(std::memory_order_relaxed);
  auto r = ring_->read_.load(std::memory_order_acquire);
  return ring_->slots_.size() - (w - r);
}

inline std::size_t SpscRing::Producer::push(std::span<const float> samples) {
  auto& ring = *ring_;
  const std::size_t cap = ring.slots_.size();
  auto w = ring.written_.load(std::memory_order_relaxed);
  auto r = ring.read_.load(std::memory_order_acquire);
  std::size_t n = std::min(samples.size(), cap - (w - r));
  std::size_t start = w % cap;
  std::size_t first = std::min(n, cap - start);
  std::copy_n(samples.begin(), first, ring.slots_.begin() + static_cast<std::ptrdiff_t>(start));
  std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), n - first, ring.slots_.begin());
  ring.written_.store(w + n, std::memory_order_release);
  return n;
}

inline std::size_t SpscRing::Consumer::available() const {
  return ring_->written_.load(std::memory_order_acquire) - ring_->read_.load(std::memory_order_relaxed);
}

inline std::size_t SpscRing::Consumer::drain_into(std::vector<float>& out) {
  auto& ring = *ring_;
  const std::size_t cap = ring.slots_.size();
  auto r = ring.read_.load(std::memory_order_relaxed);
  auto w = ring.written_.load(std::memory_order_acquire);
  std::size_t n = w - r;
  std::size_t start = r % cap;
  std::size_t first = std::min(n, cap - start);
  auto begin = ring.slots_.begin();
  out.insert(out.end(), begin + static_cast<std::ptrdiff_t>(start), begin + static_cast<std::ptrdiff_t>(start + first));
  out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(n - first));
  ring.read_.store(r + n, std::memory_order_release);
  return n;
}

}  // namespace ostrel::audio
