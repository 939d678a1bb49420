// What the user chose for meeting detection ("meeting.config") and which applications
// it looks for ("meeting.apps"). Both are read from the global store; a missing or
// unreadable value gives its default and is never reported.
#pragma once

#include "ostrel/audio/types.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/meeting/catalog.hpp"

#include <cstdint>
#include <string_view>

namespace ostrel::store {
class Store;
}

namespace ostrel::app::shell::meeting {

inline constexpr std::string_view kConfigKey = "meeting.config";
inline constexpr std::string_view kAppsKey = "meeting.apps";

// What a confirmed meeting leads to: a prompt the user answers, or a recording at once
// (unless the detection's confidence is low).
enum class MeetingAction : std::uint8_t { Notify, AutoStart };

struct MeetingConfig {
  bool enabled = false;
  MeetingAction action = MeetingAction::Notify;
  audio::RecordingMode mode = audio::RecordingMode::Both;  // of an automatic start
  bool auto_stop = false;  // stop an automatically started recording at its meeting's end

  // {"enabled","action","mode","autoStop"}, in that order.
  json::Value to_json() const;
  bool operator==(const MeetingConfig&) const = default;
};

// "meeting.config", or the default.
MeetingConfig read_config(store::Store& store);

// The built-in catalog with the user's changes from "meeting.apps" (none when that is
// missing or unreadable).
ostrel::meeting::Overrides read_overrides(store::Store& store);
ostrel::meeting::Catalog effective_catalog(store::Store& store);

}  // namespace ostrel::app::shell::meeting

namespace ostrel::json {
// "notify" or "auto_start", exactly.
template <>
struct Decode<app::shell::meeting::MeetingAction> {
  static std::expected<app::shell::meeting::MeetingAction, Error> read(const Value& v);
};
// An object whose every member is optional (absent takes the default; null is refused),
// or an array of at most the four values in field order.
template <>
struct Decode<app::shell::meeting::MeetingConfig> {
  static std::expected<app::shell::meeting::MeetingConfig, Error> read(const Value& v);
};
}  // namespace ostrel::json
