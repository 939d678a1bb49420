// The one recording of the process that is being captured, and the transition lock
// that lets only one start or stop run at a time. The lock is only ever tried: a second
// start or stop fails at once instead of waiting.
//
// Lock order: transition before active; active before the session's own lock. The
// transcriber slot is never locked while active is held.
#pragma once

#include "ostrel/audio/session.hpp"
#include "ostrel/audio/types.hpp"
#include "ostrel/base/command_error.hpp"
#include "ostrel/transcribe/transcriber.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::recorder {

// Filled once a transcriber is attached to the session; emptied and joined by the stop.
struct TranscriberSlot {
  std::mutex mutex;
  std::optional<transcribe::TranscriberHandle> handle;
};

struct Active {
  std::string id;
  std::filesystem::path dir;
  std::unique_ptr<audio::RecordingSession> session;
  std::shared_ptr<TranscriberSlot> transcriber_slot;
};

class RecordingState {
 public:
  class TransitionGuard {
   public:
    explicit TransitionGuard(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}

   private:
    std::unique_lock<std::mutex> lock_;
  };

  // "recording.busy" while another start or stop runs.
  CommandResult<TransitionGuard> begin_transition();

  // Recording or paused, or none when nothing is active (never starting or stopping).
  std::optional<audio::SessionState> session_state() const;
  std::optional<std::string> active_id() const;
  // The active recording's id with its session state, read together.
  std::optional<std::pair<std::string, audio::SessionState>> active_state() const;
  bool has_active() const;

  // Pause or resume whatever recording is active ("没有进行中的录音" when none).
  CommandResult<void> pause_active();
  CommandResult<void> resume_active();
  // Pause or resume the active recording with this id ("没有这个进行中的录音" otherwise).
  CommandResult<void> pause(const std::string& id);
  CommandResult<void> resume(const std::string& id);

  // Used by the start and the stop while they hold the transition guard.
  void store(Active active);
  // The active recording when its id matches; otherwise nothing changes.
  std::optional<Active> take(const std::string& id);

 private:
  enum class Change { Pause, Resume };
  CommandResult<void> change(const std::optional<std::string>& id, Change change);

  std::mutex transition_;
  mutable std::mutex active_mutex_;
  std::optional<Active> active_;
};

}  // namespace ostrel::recorder
