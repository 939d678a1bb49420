// Capture rights. This desktop has none to ask for: both rights count as granted and
// there is no settings page to open.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"

#include <cstdint>

namespace ostrel::recorder {

enum class PermissionKind : std::uint8_t { Microphone = 0, SystemAudio = 1 };
enum class PermissionStatus : std::uint8_t { Granted = 0, Denied = 1, NotDetermined = 2, Unsupported = 3 };

json::Value to_json(PermissionStatus status);

PermissionStatus permission_status(PermissionKind kind);
// The request itself; the command runs it on the blocking pool.
PermissionStatus permission_request(PermissionKind kind);
// Always the audio engine's "not implemented" refusal.
CommandResult<void> permission_open_settings(PermissionKind kind);

}  // namespace ostrel::recorder

namespace ostrel::json {
template <>
struct Decode<recorder::PermissionKind> {
  static std::expected<recorder::PermissionKind, Error> read(const Value& v);
};
}  // namespace ostrel::json
