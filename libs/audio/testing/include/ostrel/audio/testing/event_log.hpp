// Collects a session's events from whatever thread sends them, for tests to inspect.
#pragma once

#include "ostrel/audio/session.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::audio::testing {

// How long after "source_failed" a test waits for "source_lost": the supervisor's
// bound, and a slack for the stops between the attempts, which it leaves out. A
// loaded machine stretches each attempt's waits on the server, never past its bound.
inline constexpr std::chrono::milliseconds kSourceLostWithin = kGiveUpBound + std::chrono::seconds(5);

class EventLog {
 public:
  SessionEventCallback callback();
  // The events of one type (and source, when given), in arrival order.
  std::vector<SessionEvent> of(SessionEvent::Type type, std::optional<SourceKind> source = {});
  // Their JSON texts.
  std::vector<std::string> json_of(SessionEvent::Type type, std::optional<SourceKind> source = {});
  bool wait_for(SessionEvent::Type type, std::optional<SourceKind> source, std::chrono::milliseconds timeout);
  // How many events came so far: a mark for `first_after`.
  std::size_t count();
  // The first event after the first `mark` ones that `wanted` accepts, waiting for it
  // until the timeout.
  std::optional<SessionEvent> first_after(std::size_t mark, const std::function<bool(const SessionEvent&)>& wanted,
                                          std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::vector<SessionEvent> events_;
};

}  // namespace ostrel::audio::testing
