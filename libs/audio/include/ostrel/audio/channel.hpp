// A first-in first-out channel between threads: optionally bounded, a sender that
// never waits (try_send), a receiver with blocking, timed and batched receive. The receiver
// learns of the end once the channel is closed and drained; the sender learns that
// the receiver is gone.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel::audio {

enum class SendResult { Sent, Full, Disconnected };
enum class RecvStatus { Item, Timeout, Closed };

template <class T>
class Channel {
 public:
  // capacity 0: unbounded
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}

  SendResult try_send(T item) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_ || closed_) return SendResult::Disconnected;
      if (capacity_ != 0 && queue_.size() >= capacity_) return SendResult::Full;
      queue_.push_back(std::move(item));
      if (queue_.size() < wake_at_) return SendResult::Sent;
    }
    ready_.notify_one();
    return SendResult::Sent;
  }

  // Blocks until an item arrives or the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return take(lock);
  }

  // Waits at most `timeout`.
  RecvStatus recv_for(std::chrono::milliseconds timeout, T& out) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; })) return RecvStatus::Timeout;
    auto item = take(lock);
    if (!item) return RecvStatus::Closed;
    out = std::move(*item);
    return RecvStatus::Item;
  }

  // Waits until `at_least` items are queued, the channel is closed, or `bound` has
  // passed, then moves every queued item to `out` (cleared first). Senders wake it
  // only once the batch is full, so a steady stream costs one wake-up per batch.
  // False once the channel is closed and drained.
  bool recv_batch(std::vector<T>& out, std::size_t at_least, std::chrono::milliseconds bound) {
    out.clear();
    std::unique_lock lock(mutex_);
    wake_at_ = std::max<std::size_t>(at_least, 1);
    ready_.wait_for(lock, bound, [&] { return queue_.size() >= wake_at_ || closed_; });
    wake_at_ = 1;
    if (queue_.empty()) return !closed_;
    out.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return true;
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }

  // No more items are accepted; queued ones stay receivable.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // The receiving side is gone: senders get Disconnected and the queue is released.
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  std::size_t capacity_;
  std::size_t wake_at_ = 1;  // queued items that wake the receiver
  bool closed_ = false;
  bool receiver_gone_ = false;
};

// The receiving end: dropping it tells the senders.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    release();
    channel_ = std::move(other.channel_);
    return *this;
  }
  ~Receiver() { release(); }

  Channel<T>& operator*() const { return *channel_; }
  Channel<T>* operator->() const { return channel_.get(); }

 private:
  void release() {
    if (channel_) channel_->drop_receiver();
  }
  std::shared_ptr<Channel<T>> channel_;
};

}  // namespace ostrel::audio
