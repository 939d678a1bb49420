// A lock-free single-producer single-consumer ring of floats between a device's data
// callback (which must never block) and the pipeline thread. Each push also notes when
// its first sample was captured, and wakes a consumer that waits for samples.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::audio {

// The capture ring of a source: about 10.9 s of 48 kHz stereo.
inline constexpr std::size_t kRingSamples = 1 << 20;

class SpscRing {
 public:
  using Clock = std::chrono::steady_clock;
  // The ring sample `sample` (a count of samples ever pushed) was captured at `at`.
  struct Anchor {
    std::uint64_t sample = 0;
    Clock::time_point at;
  };
  class Producer;
  class Consumer;
  // Both ends share one ring of `capacity` slots.
  static std::pair<Producer, Consumer> make(std::size_t capacity);

  class Producer {
   public:
    std::size_t free_slots() const;
    // Writes as many leading samples as fit; returns how many did. Never waits and
    // never overwrites unread samples. `captured` is when the first one was captured.
    std::size_t push(std::span<const float> samples, Clock::time_point captured);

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
    // Samples ever taken out of the ring.
    std::uint64_t taken() const { return ring_->read_.load(std::memory_order_relaxed); }
    // The newest capture time noted by the producer; none before the first push.
    std::optional<Anchor> anchor() const;
    // A count of pushes and wake-ups. Take it before looking at what wakes a waiter
    // (samples, a stop flag), then wait(seen): it returns at once when anything
    // happened since, so no wake-up is lost.
    std::uint32_t wake_count() const { return ring_->events_.load(std::memory_order_acquire); }
    void wait(std::uint32_t seen) const { ring_->wait(seen); }
    // Wakes the consumer's wait(), from any thread.
    std::function<void()> waker() const;

   private:
    friend class SpscRing;
    explicit Consumer(std::shared_ptr<SpscRing> ring) : ring_(std::move(ring)) {}
    std::shared_ptr<SpscRing> ring_;
  };

  explicit SpscRing(std::size_t capacity) : slots_(capacity) {}

 private:
  // The kernel's wait on the counter itself: the library's atomic wait spins and
  // yields first, which costs more than the wait for the next fragment saves. A push
  // makes a system call only while the consumer sleeps.
  void wake() {
    events_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst)) futex(FUTEX_WAKE_PRIVATE, 1);
  }
  void wait(std::uint32_t seen) {
    sleeping_.store(true, std::memory_order_seq_cst);
    if (events_.load(std::memory_order_seq_cst) == seen) futex(FUTEX_WAIT_PRIVATE, seen);
    sleeping_.store(false, std::memory_order_relaxed);
  }
  void futex(int op, std::uint32_t value) {
    static_assert(sizeof(events_) == sizeof(std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free);
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&events_), op, value, nullptr, nullptr, 0);
  }

  std::vector<float> slots_;
  // Monotonic counts; the slot of count n is n % capacity.
  alignas(64) std::atomic<std::size_t> written_{0};
  alignas(64) std::atomic<std::size_t> read_{0};
  // Bumped by every push and wake-up; the consumer sleeps on it.
  alignas(64) std::atomic<std::uint32_t> events_{0};
  std::atomic<bool> sleeping_{false};
  // The anchor under a sequence lock: odd while the producer writes it.
  std::atomic<std::uint32_t> anchor_seq_{0};
  std::atomic<std::uint64_t> anchor_sample_{0};
  std::atomic<std::int64_t> anchor_at_{0};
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

inline std::size_t SpscRing::Producer::push(std::span<const float> samples, Clock::time_point captured) {
  auto& ring = *ring_;
  const std::size_t cap = ring.slots_.size();
  auto w = ring.written_.load(std::memory_order_relaxed);
  auto r = ring.read_.load(std::memory_order_acquire);
  std::size_t n = std::min(samples.size(), cap - (w - r));
  std::size_t start = w % cap;
  std::size_t first = std::min(n, cap - start);
  std::copy_n(samples.begin(), first, ring.slots_.begin() + static_cast<std::ptrdiff_t>(start));
  std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), n - first, ring.slots_.begin());
  if (n > 0) {
    const auto seq = ring.anchor_seq_.load(std::memory_order_relaxed);
    ring.anchor_seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    ring.anchor_sample_.store(w, std::memory_order_relaxed);
    ring.anchor_at_.store(captured.time_since_epoch().count(), std::memory_order_relaxed);
    ring.anchor_seq_.store(seq + 2, std::memory_order_release);
  }
  ring.written_.store(w + n, std::memory_order_release);
  ring.wake();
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

inline std::optional<SpscRing::Anchor> SpscRing::Consumer::anchor() const {
  const auto& ring = *ring_;
  for (;;) {
    const auto before = ring.anchor_seq_.load(std::memory_order_acquire);
    if (before == 0) return std::nullopt;
    if (before % 2 != 0) continue;
    Anchor a{ring.anchor_sample_.load(std::memory_order_relaxed),
             Clock::time_point(Clock::duration(ring.anchor_at_.load(std::memory_order_relaxed)))};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (ring.anchor_seq_.load(std::memory_order_relaxed) == before) return a;
  }
}

inline std::function<void()> SpscRing::Consumer::waker() const {
  return [ring = ring_] { ring->wake(); };
}

}  // namespace ostrel::audio
