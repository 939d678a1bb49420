/*
 * Appends session events to one vector under a mutex and lets tests search it, at once or by
 * polling every 10 ms until a deadline. Events are not removed, so a count taken earlier stays
 * valid as a start index.
 */
#include "ostrel/audio/testing/event_log.hpp"

#include <thread>

namespace ostrel::audio::testing {

SessionEventCallback EventLog::callback() {
  // The callback holds a bare pointer to the log, so the log must outlive whatever may still send
  // events.
  return [this](const SessionEvent& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  };
}

std::vector<SessionEvent> EventLog::of(SessionEvent::Type type, std::optional<SourceKind> source) {
  std::lock_guard lock(mutex_);
  std::vector<SessionEvent> out;
  for (const auto& e : events_)
    if (e.type == type && (!source || e.source == *source)) out.push_back(e);
  return out;
}

std::vector<std::string> EventLog::json_of(SessionEvent::Type type, std::optional<SourceKind> source) {
  std::vector<std::string> out;
  for (const auto& e : of(type, source)) out.push_back(e.to_json().dump());
  return out;
}

bool EventLog::wait_for(SessionEvent::Type type, std::optional<SourceKind> source, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Events that came before the call count too; first_after with a mark leaves them out.
    if (!of(type, source).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::size_t EventLog::count() {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::optional<SessionEvent> EventLog::first_after(std::size_t mark,
                                                  const std::function<bool(const SessionEvent&)>& wanted,
                                                  std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      // The lock is dropped before the sleep so that senders can append. The predicate runs under
      // it and must not call back into this log.
      std::lock_guard lock(mutex_);
      for (std::size_t i = mark; i < events_.size(); ++i)
        if (wanted(events_[i])) return events_[i];
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ostrel::audio::testing
