// Collects what recording control tells the web application and the shell.
#pragma once

#include "ostrel/base/events.hpp"
#include "ostrel/recorder/context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::recorder::testing {

struct Emitted {
  std::string name;
  json::Value payload;
};

// Sinks may be called from other threads than the test's, so one mutex guards both lists. The
// sinks hold a plain pointer to the log, which must outlive them.
class EventLog {
 public:
  EventSink sink() {
    return [this](const std::string& name, const json::Value& payload) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
      }
      // Notified after the lock is released, so a woken waiter can take it at once.
      changed_.notify_all();
    };
  }
  std::function<void(std::optional<audio::SessionState>)> shell_sink() {
    return [this](std::optional<audio::SessionState> state) {
      // Shell states wake nobody: wait_for looks at events only.
      std::lock_guard lock(mutex_);
      shell_.push_back(state);
    };
  }
  std::vector<Emitted> events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can loop over it while new events come in.
    return events_;
  }
  std::vector<std::optional<audio::SessionState>> shell() const {
    std::lock_guard lock(mutex_);
    return shell_;
  }
  // The "state" texts of "recording://state", in order.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.name == "recording://state") out.push_back(e.payload["state"].get<std::string>());
    return out;
  }
  // Waits (bounded) until some event satisfies `match`.
  bool wait_for(const std::function<bool(const Emitted&)>& match,
                std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // Events already collected count too, as the list is searched before the first wait. The mutex
    // is held while `match` runs, so `match` must not call the log's own methods.
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if (match(e)) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> events_;
  std::vector<std::optional<audio::SessionState>> shell_;
};

}  // namespace ostrel::recorder::testing
