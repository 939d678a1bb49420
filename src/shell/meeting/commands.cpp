/*
 * Answers the page's questions about meeting detection and applies its changes. The commands that
 * change settings write to the store first and only then touch the detection, so a failed write
 * leaves it running as it was. The others read the store or MeetingState, or pass the user's
 * answer on to the pending prompt.
 */
#include "shell/meeting/commands.hpp"

#include "ostrel/base/log.hpp"
#include "ostrel/store/store.hpp"
#include "shell/meeting/meeting.hpp"

#include <algorithm>

namespace ostrel::app::shell::meeting {

json::Value MeetingAppInfo::to_json() const {
  json::Value out = json::Value::object();
  out["id"] = id;
  out["name"] = name;
  out["kind"] = ostrel::meeting::to_json(kind);
  out["builtin"] = builtin;
  out["enabled"] = enabled;
  return out;
}

std::vector<ostrel::meeting::RunningProgram> meeting_running_programs() {
  // Covers creating the probe as well as listing, so an exception from either ends as a warning
  // and an empty list instead of reaching the command's caller.
  try {
    ostrel::meeting::Probe probe(ostrel::meeting::Catalog::bundled());
    return probe.running_programs();
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "无法列出正在运行的程序:{}", e.what());
    return {};
  }
}

CommandResult<void> meeting_set_apps(MeetingState& state, const Surroundings& around, store::Store& store,
                                     const ostrel::meeting::Overrides& overrides) {
  if (auto stored = store.set_setting(kAppsKey, overrides); !stored)
    return std::unexpected(stored.error().to_command_error());
  // The configuration is read back from the store, as this command receives only the overrides.
  // With detection disabled nothing is started and only the store changes.
  if (auto config = read_config(store); config.enabled) start(state, around, config);
  return {};
}

// Built-in entries come first, in catalog order, then the user's own. With built-ins a and b, b
// disabled and a custom c, the list is a enabled, b disabled, c enabled.
std::vector<MeetingAppInfo> meeting_list_apps(store::Store& store) {
  auto overrides = read_overrides(store);
  std::vector<MeetingAppInfo> out;
  const auto bundled = ostrel::meeting::Catalog::bundled();
  for (const auto& entry : bundled.apps()) {
    // Matched by id; a disabled id that no built-in entry has produces no line.
    bool disabled = std::ranges::find(overrides.disabled, entry.id) != overrides.disabled.end();
    out.push_back({entry.id, entry.name, entry.kind, true, !disabled});
  }
  // The disabled list is not consulted for these: a custom entry is always shown as an enabled
  // meeting application.
  for (const auto& app : overrides.custom)
    out.push_back({app.id, app.name, ostrel::meeting::AppKind::Meeting, false, true});
  return out;
}

void meeting_dismiss(MeetingState& state, const Surroundings& around) { dismiss_pending(state, around); }

void meeting_accept(MeetingState& state, const Surroundings& around) {
  if (state.pending()) accept_pending(state, around);
}

std::optional<ostrel::meeting::Detection> meeting_pending(const MeetingState& state) { return state.pending(); }

bool meeting_is_running(const MeetingState& state) { return state.monitor_running(); }

CommandResult<void> meeting_set_config(MeetingState& state, const Surroundings& around, store::Store& store,
                                       const MeetingConfig& config) {
  if (auto stored = store.set_setting(kConfigKey, config); !stored)
    return std::unexpected(stored.error().to_command_error());
  // Called whatever config.enabled says, unlike in meeting_set_apps(), so that switching detection
  // off reaches the monitor too.
  start(state, around, config);
  return {};
}

MeetingConfig meeting_get_config(store::Store& store) { return read_config(store); }

void register_commands(CommandTable& table) {
  constexpr auto meeting = state<MeetingState>;
  constexpr auto store = state<store::Store>;
  table.pool("meeting_running_programs", bind(meeting_running_programs));
  table.sync("meeting_set_apps",
             bind(meeting_set_apps, meeting, surroundings, store, req<ostrel::meeting::Overrides>("overrides")));
  table.sync("meeting_list_apps", bind(meeting_list_apps, store));
  table.sync("meeting_dismiss", bind(meeting_dismiss, meeting, surroundings));
  table.sync("meeting_accept", bind(meeting_accept, meeting, surroundings));
  table.sync("meeting_pending", bind(meeting_pending, meeting));
  table.sync("meeting_is_running", bind(meeting_is_running, meeting));
  table.sync("meeting_set_config",
             bind(meeting_set_config, meeting, surroundings, store, req<MeetingConfig>("config")));
  table.sync("meeting_get_config", bind(meeting_get_config, store));
}

}  // namespace ostrel::app::shell::meeting
