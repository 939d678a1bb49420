/*
 * Holds the one recording in progress and guards it with two separate locks. `transition_` is held
 * by a caller for the whole of a start or stop, through the guard from `begin_transition`, while
 * `active_mutex_` is held only within each method. State queries therefore still work during a
 * long transition. A start puts the recording in with `store`, and a stop gets it out with `take`.
 */
#include "ostrel/recorder/recording_state.hpp"

namespace ostrel::recorder {

CommandResult<RecordingState::TransitionGuard> RecordingState::begin_transition() {
  // Does not wait: a second start or stop is refused at once as busy. The returned guard owns the
  // lock, so the transition lasts as long as the guard lives.
  std::unique_lock lock(transition_, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(CommandError{"recording.busy", "录音正在启动或收尾"});
  return TransitionGuard(std::move(lock));
}

std::optional<audio::SessionState> RecordingState::session_state() const {
  std::lock_guard lock(active_mutex_);
  if (!active_) return std::nullopt;
  return active_->session->state();
}

std::optional<std::string> RecordingState::active_id() const {
  std::lock_guard lock(active_mutex_);
  if (!active_) return std::nullopt;
  return active_->id;
}

std::optional<std::pair<std::string, audio::SessionState>> RecordingState::active_state() const {
  std::lock_guard lock(active_mutex_);
  if (!active_) return std::nullopt;
  // Id and state are read under one lock, so they belong to the same recording; separate calls to
  // `active_id` and `session_state` could straddle a change.
  return std::pair{active_->id, active_->session->state()};
}

bool RecordingState::has_active() const {
  std::lock_guard lock(active_mutex_);
  return active_.has_value();
}

// An empty `id` means whichever recording is active. The lock is kept during the session call, so
// `take` cannot move the session away halfway through.
CommandResult<void> RecordingState::change(const std::optional<std::string>& id, Change change) {
  std::lock_guard lock(active_mutex_);
  if (!active_) {
    return std::unexpected(CommandError{"recording.not_found", id ? "没有这个进行中的录音" : "没有进行中的录音"});
  }
  if (id && active_->id != *id) return std::unexpected(CommandError{"recording.not_found", "没有这个进行中的录音"});
  auto r = change == Change::Pause ? active_->session->pause() : active_->session->resume();
  if (!r) return std::unexpected(r.error().to_command_error());
  return {};
}

CommandResult<void> RecordingState::pause_active() { return change(std::nullopt, Change::Pause); }
CommandResult<void> RecordingState::resume_active() { return change(std::nullopt, Change::Resume); }
CommandResult<void> RecordingState::pause(const std::string& id) { return change(id, Change::Pause); }
CommandResult<void> RecordingState::resume(const std::string& id) { return change(id, Change::Resume); }

void RecordingState::store(Active active) {
  std::lock_guard lock(active_mutex_);
  // Replaces whatever was held, without checking for it.
  active_.emplace(std::move(active));
}

std::optional<Active> RecordingState::take(const std::string& id) {
  std::lock_guard lock(active_mutex_);
  if (!active_ || active_->id != id) return std::nullopt;
  auto taken = std::move(active_);
  // A moved-from optional still counts as holding a value, so without the reset `has_active` would
  // stay true.
  active_.reset();
  return taken;
}

}  // namespace ostrel::recorder
