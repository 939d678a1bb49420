// From what the probe saw to a judgement about meetings: `decide` names at most one
// meeting application in one snapshot; `Detector` debounces those answers over time.
// Pure logic: the caller passes the time.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/meeting/catalog.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::meeting {

// A catalogued application seen in a snapshot.
struct RunningApp {
  std::string id;
  std::string name;
  std::uint32_t priority = 0;
  AppKind kind = AppKind::Meeting;

  static RunningApp of(const Entry& entry) { return {entry.id, entry.name, entry.priority, entry.kind}; }
  bool operator==(const RunningApp&) const = default;
};

// One look at the machine. Each list holds an application at most once.
struct Snapshot {
  std::vector<RunningApp> mic_apps;     // hold a live microphone capture stream
  std::vector<RunningApp> running;      // have at least one process
  std::vector<RunningApp> output_apps;  // hold a live playback stream (empty unless output_known)
  bool mic_active = false;              // some kept capture stream carries a name
  bool output_known = false;            // the playback streams could be listed
};

enum class Confidence : std::uint8_t { Low, Medium, High };

std::string_view to_text(Confidence confidence);

struct Detection {
  std::string app_id;
  std::string app_name;
  Confidence confidence = Confidence::Low;

  // {"appId","appName","confidence"}, in that order.
  json::Value to_json() const;
  bool operator==(const Detection&) const = default;
};

std::optional<Detection> decide(const Snapshot& snapshot);

struct MeetingStarted {
  Detection detection;
  bool operator==(const MeetingStarted&) const = default;
};
struct MeetingEnded {
  bool operator==(const MeetingEnded&) const = default;
};
using DetectorEvent = std::variant<MeetingStarted, MeetingEnded>;

class Detector {
 public:
  using Clock = std::chrono::steady_clock;

  // A meeting starts after `start_hits` consecutive ticks naming the same application
  // (0 and 1 both mean the first such tick) and ends on the first tick without any
  // detection at least `end_after` after the last tick with one.
  Detector(std::uint32_t start_hits, Clock::duration end_after) : start_hits_(start_hits), end_after_(end_after) {}

  std::optional<DetectorEvent> update(Clock::time_point now, const Snapshot& snapshot);

  bool idle() const { return std::holds_alternative<Idle>(state_); }
  bool active() const { return std::holds_alternative<Active>(state_); }

 private:
  struct Idle {};
  struct Candidate {
    Detection detection;
  };
  struct Active {
    Clock::time_point last_seen;
  };

  std::uint32_t start_hits_;
  Clock::duration end_after_;
  std::variant<Idle, Candidate, Active> state_{Idle{}};
  std::uint32_t hits_ = 0;
};

}  // namespace ostrel::meeting
