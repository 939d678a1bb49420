// The nine meeting commands: configuration and the application list, the running
// programs, and the answer to a meeting prompt.
#pragma once

#include "command.hpp"
#include "ostrel/base/command_error.hpp"
#include "ostrel/meeting/catalog.hpp"
#include "ostrel/meeting/detector.hpp"
#include "ostrel/meeting/probe.hpp"
#include "shell/meeting/config.hpp"
#include "shell/meeting/monitor.hpp"
#include "shell/meeting/state.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::store {
class Store;
}

namespace ostrel::app::shell::meeting {

// One line of the application list: a built-in entry (disabled or not) or one the user
// added, as stored.
struct MeetingAppInfo {
  std::string id;
  std::string name;
  ostrel::meeting::AppKind kind = ostrel::meeting::AppKind::Meeting;
  bool builtin = false;
  bool enabled = true;

  // {"id","name","kind","builtin","enabled"}
  json::Value to_json() const;
  bool operator==(const MeetingAppInfo&) const = default;
};

// On the blocking pool: a probe of its own over the built-in catalog. A probe that
// fails answers an empty list.
std::vector<ostrel::meeting::RunningProgram> meeting_running_programs();
// Stores the overrides; a running detection restarts with the new catalog.
CommandResult<void> meeting_set_apps(MeetingState& state, const Surroundings& around, store::Store& store,
                                     const ostrel::meeting::Overrides& overrides);
std::vector<MeetingAppInfo> meeting_list_apps(store::Store& store);
void meeting_dismiss(MeetingState& state, const Surroundings& around);
// Nothing without a pending prompt.
void meeting_accept(MeetingState& state, const Surroundings& around);
std::optional<ostrel::meeting::Detection> meeting_pending(const MeetingState& state);
bool meeting_is_running(const MeetingState& state);
// Stores the configuration and restarts detection with it.
CommandResult<void> meeting_set_config(MeetingState& state, const Surroundings& around, store::Store& store,
                                       const MeetingConfig& config);
MeetingConfig meeting_get_config(store::Store& store);

void register_commands(CommandTable& table);

}  // namespace ostrel::app::shell::meeting
