/*
 * Guards the prompt, the monitor slot and the self-started recording's id with a mutex each, so
 * reading the prompt need not wait while a monitor is being joined.
 */
#include "shell/meeting/state.hpp"

namespace ostrel::app::shell::meeting {

std::optional<ostrel::meeting::Detection> MeetingState::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

void MeetingState::set_pending(ostrel::meeting::Detection detection) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(detection);
}

std::optional<ostrel::meeting::Detection> MeetingState::take_pending() {
  std::lock_guard lock(pending_mutex_);
  return std::exchange(pending_, std::nullopt);
}

bool MeetingState::monitor_running() const {
  std::lock_guard lock(monitor_mutex_);
  // Tells whether the slot is filled, not whether the thread still runs, and waits while a stop
  // holds the lock.
  return monitor_.has_value();
}

void MeetingState::set_auto_started(std::string recording_id) {
  std::lock_guard lock(auto_started_mutex_);
  auto_started_ = std::move(recording_id);
}

std::optional<std::string> MeetingState::take_auto_started() {
  std::lock_guard lock(auto_started_mutex_);
  return std::exchange(auto_started_, std::nullopt);
}

}  // namespace ostrel::app::shell::meeting
