// The recording state as the shell sees it: the session's state, or none when no
// recording exists. Kept apart from the audio engine's enum so these rules build without
// it; the application maps one onto the other.
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel::shell {

enum class SessionState : std::uint8_t { Idle, Starting, Recording, Paused, Stopping };

using RecordingStatus = std::optional<SessionState>;

// Starting, recording or paused. A stopping recording no longer counts.
constexpr bool is_active(RecordingStatus status) {
  return status == SessionState::Starting || status == SessionState::Recording || status == SessionState::Paused;
}

}  // namespace ostrel::shell
