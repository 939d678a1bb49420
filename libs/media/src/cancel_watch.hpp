// Turns the polled cancel flag into a stop token, for waits that wake on a token.
#pragma once

#include "ostrel/base/thread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace ostrel::media {

class CancelWatch {
 public:
  explicit CancelWatch(const std::atomic<bool>& flag)
      : thread_(thread::spawn("media-cancel-watch", [this, &flag](std::stop_token own) {
          std::mutex mutex;
          std::condition_variable_any cv;
          std::unique_lock lock(mutex);
          while (!own.stop_requested()) {
            if (flag.load(std::memory_order_acquire)) {
              source_.request_stop();
              return;
            }
            cv.wait_for(lock, own, std::chrono::milliseconds(50), [] { return false; });
          }
        })) {}

  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::jthread thread_;
};

}  // namespace ostrel::media
