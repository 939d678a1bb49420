/*
 * Judges in two layers: decide weighs the evidence of a single snapshot and keeps no memory, while
 * Detector::update runs each snapshot through it and moves between idle, candidate and active. An
 * event comes only on entering or leaving the active state, so starts and ends alternate. The
 * state is unlocked, so updates must come one at a time.
 */
#include "ostrel/meeting/detector.hpp"

namespace ostrel::meeting {
namespace {

// The smallest priority among the candidates of one kind; the first one on a tie.
const RunningApp* pick(const std::vector<RunningApp>& apps, AppKind kind) {
  const RunningApp* best = nullptr;
  for (const auto& app : apps)
    if (app.kind == kind && (!best || app.priority < best->priority)) best = &app;
  return best;
}

Detection detection_of(const RunningApp& app, Confidence confidence) { return {app.id, app.name, confidence}; }

}  // namespace

std::string_view to_text(Confidence confidence) {
  switch (confidence) {
    case Confidence::Low: return "low";
    case Confidence::Medium: return "medium";
    case Confidence::High: return "high";
  }
  return "low";
}

json::Value Detection::to_json() const {
  json::Value out = json::Value::object();
  out["appId"] = app_id;
  out["appName"] = app_name;
  out["confidence"] = to_text(confidence);
  return out;
}

std::optional<Detection> decide(const Snapshot& s) {
  if (const auto* app = pick(s.mic_apps, AppKind::Meeting)) return detection_of(*app, Confidence::High);
  if (!s.mic_active) return std::nullopt;
  // With playback known, a meeting application that is open but silent does not count while
  // another program records. Without that listing, merely running is enough.
  const auto& sound = s.output_known ? s.output_apps : s.running;
  if (const auto* app = pick(sound, AppKind::Meeting)) return detection_of(*app, Confidence::Medium);
  if (const auto* app = pick(s.mic_apps, AppKind::Browser)) return detection_of(*app, Confidence::Low);
  if (const auto* app = pick(sound, AppKind::Browser)) return detection_of(*app, Confidence::Low);
  return std::nullopt;
}

std::optional<DetectorEvent> Detector::update(Clock::time_point now, const Snapshot& snapshot) {
  auto d = decide(snapshot);
  if (std::holds_alternative<Idle>(state_)) {
    if (!d) return std::nullopt;
    if (start_hits_ <= 1) {
      state_ = Active{now};
      return MeetingStarted{std::move(*d)};
    }
    hits_ = 1;
    state_ = Candidate{std::move(*d)};
    return std::nullopt;
  }
  if (auto* candidate = std::get_if<Candidate>(&state_)) {
    if (!d) {
      state_ = Idle{};
      return std::nullopt;
    }
    // With start_hits 3, the answers A, A, B, B, B count 1, 2, 1, 2, 3, and the meeting starts
    // with B on the fifth tick.
    hits_ = d->app_id == candidate->detection.app_id ? hits_ + 1 : 1;
    if (hits_ < start_hits_) {
      candidate->detection = std::move(*d);
      return std::nullopt;
    }
    state_ = Active{now};
    return MeetingStarted{std::move(*d)};
  }
  auto& active = std::get<Active>(state_);
  // Any application keeps the meeting alive; a change of application gives no second start.
  if (d) {
    active.last_seen = now;
    return std::nullopt;
  }
  // A time before last_seen counts as zero elapsed. With end_after 10 s and a last detection at 20
  // s, an empty tick at 29 s does nothing and one at 30 s ends the meeting.
  auto elapsed = now > active.last_seen ? now - active.last_seen : Clock::duration::zero();
  if (elapsed < end_after_) return std::nullopt;
  state_ = Idle{};
  return MeetingEnded{};
}

}  // namespace ostrel::meeting
