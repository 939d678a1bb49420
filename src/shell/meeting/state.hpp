// What meeting detection keeps between its operations: the pending prompt, the running
// monitor thread and the recording that detection started itself. Registered once as
// shared state; empty at first.
#pragma once

#include "ostrel/meeting/detector.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::app::shell::meeting {

// One running monitor thread; stopping it is requesting the thread's stop.
struct Monitor {
  std::jthread thread;
};

class MeetingState {
 public:
  // The prompt waiting for the user. Each call locks only to copy, replace or clear it.
  std::optional<ostrel::meeting::Detection> pending() const;
  void set_pending(ostrel::meeting::Detection detection);
  std::optional<ostrel::meeting::Detection> take_pending();

  // The monitor slot: `start` holds it while it waits for the old thread to end, so two
  // starts never run two monitors. Never locked together with `pending`.
  std::unique_lock<std::mutex> lock_monitor() { return std::unique_lock(monitor_mutex_); }
  std::optional<Monitor>& monitor(const std::unique_lock<std::mutex>&) { return monitor_; }
  bool monitor_running() const;

  // The recording that detection started itself, by id: only that recording may be
  // stopped by its meeting's end.
  void set_auto_started(std::string recording_id);
  std::optional<std::string> take_auto_started();

 private:
  mutable std::mutex pending_mutex_;
  std::optional<ostrel::meeting::Detection> pending_;
  std::mutex auto_started_mutex_;
  std::optional<std::string> auto_started_;
  // Last, so that it goes first: a monitor thread still running uses the members above.
  mutable std::mutex monitor_mutex_;
  std::optional<Monitor> monitor_;
};

}  // namespace ostrel::app::shell::meeting
