// A lock that serves its waiters in the order they arrived, and may be held across
// slow work (network requests): one holder at a time, first come, first served.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ostrel::logto {

class TicketLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    std::lock_guard guard(mutex_);
    ++serving_;
    turn_.notify_all();
  }
  // Tickets drawn so far: the holder's and the waiters' (for tests that queue in order).
  std::uint64_t tickets_drawn() const {
    std::lock_guard guard(mutex_);
    return next_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace ostrel::logto
