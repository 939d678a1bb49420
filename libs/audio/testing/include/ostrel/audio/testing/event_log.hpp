// Collects a session's events from whatever thread sends them, for tests to inspect.
#pragma once

#include "ostrel/audio/session.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::audio::testing {

class EventLog {
 public:
  SessionEventCallback callback();
  // The events of one type (and source, when given), in arrival order.
  std::vector<SessionEvent> of(SessionEvent::Type type, std::optional<SourceKind> source = {});
  // Their JSON texts.
  std::vector<std::string> json_of(SessionEvent::Type type, std::optional<SourceKind> source = {});
  bool wait_for(SessionEvent::Type type, std::optional<SourceKind> source, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::vector<SessionEvent> events_;
};

}  // namespace ostrel::audio::testing
