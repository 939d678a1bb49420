/*
 * Answers permission questions with fixed results: both kinds are reported as granted without
 * asking the system, and opening a settings page is reported as unsupported.
 */
#include "ostrel/recorder/permissions.hpp"

#include "ostrel/audio/error.hpp"
#include "ostrel/base/json_enum.hpp"

#include <array>

namespace ostrel::recorder {

json::Value to_json(PermissionStatus status) {
  // Indexed by the enum's numeric value, so the words must keep the enum's order, and a new status
  // needs a word here or the lookup runs past the end.
  static constexpr std::array<const char*, 4> texts{"granted", "denied", "not_determined", "unsupported"};
  return texts[static_cast<std::size_t>(status)];
}

PermissionStatus permission_status(PermissionKind) { return PermissionStatus::Granted; }

PermissionStatus permission_request(PermissionKind) { return PermissionStatus::Granted; }

CommandResult<void> permission_open_settings(PermissionKind) {
  return std::unexpected(audio::AudioError::unsupported(audio::UnsupportedReason::NotImplemented).to_command_error());
}

}  // namespace ostrel::recorder

namespace ostrel::json {

std::expected<recorder::PermissionKind, Error> Decode<recorder::PermissionKind>::read(const Value& v) {
  static constexpr WordTable<recorder::PermissionKind, 2> kinds{{
      {"microphone", recorder::PermissionKind::Microphone},
      {"system_audio", recorder::PermissionKind::SystemAudio},
  }};
  return read_word(v, kinds);
}

}  // namespace ostrel::json
