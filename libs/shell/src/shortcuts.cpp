/*
 * Turns the two configured shortcuts into bindings, checks them, and reports errors and per-action
 * grant states as JSON. `bindings` fixes the action order that validation and both grant builders
 * follow, and errors are matched back to grants by action name. The decoder at the end reads a
 * config from an object or an array and fills absent members from the config's own defaults.
 */
#include "ostrel/shell/shortcuts.hpp"

#include "ostrel/shell/accelerator.hpp"
#include "record_fields.hpp"

#include <optional>

namespace ostrel::shell {

json::Value ShortcutConfig::to_json() const {
  json::Value v = json::Value::object();
  v[std::string(kToggleRecordingAction)] = toggle_recording;
  v[std::string(kTogglePauseAction)] = toggle_pause;
  return v;
}

// The decoder below yields a whole config or an error, so one unreadable member leaves no partly
// read config to return here.
ShortcutConfig stored_shortcuts(const StoredValue& stored) { return read_setting_or<ShortcutConfig>(stored, {}); }

std::array<ShortcutBinding, 2> bindings(const ShortcutConfig& config) {
  return {{{kToggleRecordingAction, config.toggle_recording, ControllerAction::ToggleRecording},
           {kTogglePauseAction, config.toggle_pause, ControllerAction::TogglePause}}};
}

json::Value ShortcutError::to_json() const {
  json::Value v = json::Value::object();
  v["action"] = action;
  v["accelerator"] = accelerator;
  v["code"] = code;
  v["message"] = message;
  return v;
}

ShortcutError err(std::string_view action, std::string_view accelerator, std::string_view code,
                  std::string_view message) {
  return {std::string(action), std::string(accelerator), std::string(code), std::string(message)};
}

// Checks each shortcut on its own, then the two against each other. The duplicate check runs only
// when both passed, so an action gets at most one error.
std::vector<ShortcutError> validate_shortcuts(const ShortcutConfig& config) {
  std::vector<ShortcutError> errors;
  std::array<std::optional<Accelerator>, 2> kept;
  const auto pair = bindings(config);
  for (std::size_t i = 0; i < pair.size(); ++i) {
    const auto& [action, text, controller_action] = pair[i];
    auto parsed = parse_accelerator(text);
    if (!parsed) {
      errors.push_back(err(action, text, kInvalidCode, parsed.error()));
    } else if (!parsed->has_command_modifier()) {
      errors.push_back(err(action, text, kNeedsModifierCode, kNeedsModifierMessage));
    } else {
      kept[i] = std::move(*parsed);
    }
  }
  // Only the pause shortcut is blamed for a clash. Passing this result to `grants_after` therefore
  // leaves recording granted and pause refused.
  if (kept[0] && kept[1] && kept[0]->same_combination(*kept[1]))
    errors.push_back(err(kTogglePauseAction, config.toggle_pause, kDuplicateCode, kDuplicateMessage));
  return errors;
}

json::Value errors_json(const std::vector<ShortcutError>& errors) {
  json::Value out = json::Value::array();
  for (const auto& e : errors) out.push_back(e.to_json());
  return out;
}

std::string registration_warning(const ShortcutError& error) {
  return "快捷键 " + error.accelerator + " 注册失败:" + error.message;
}

json::Value ShortcutGrant::to_json() const {
  static constexpr std::string_view kStates[] = {"pending", "granted", "refused"};
  json::Value v = json::Value::object();
  v["action"] = action;
  // The state indexes the array directly, so the words must stay in the order of the enumerator
  // values.
  v["state"] = std::string(kStates[static_cast<int>(state)]);
  v["trigger"] = trigger;
  v["message"] = message;
  return v;
}

// An action with no error counts as granted, so `errors` has to hold every failure before this is
// called. If an action has several, the first one supplies the message.
std::vector<ShortcutGrant> grants_after(const ShortcutConfig& config, const std::vector<ShortcutError>& errors) {
  std::vector<ShortcutGrant> grants;
  for (const auto& binding : bindings(config)) {
    ShortcutGrant grant{std::string(binding.action), GrantState::Granted, std::string(binding.accelerator), {}};
    for (const auto& e : errors)
      if (e.action == binding.action) {
        grant.state = GrantState::Refused;
        // A refused action holds no trigger, so the accelerator filled in above is removed again.
        grant.trigger.clear();
        grant.message = e.message;
        break;
      }
    grants.push_back(std::move(grant));
  }
  return grants;
}

std::vector<ShortcutGrant> pending_grants(const ShortcutConfig& config) {
  std::vector<ShortcutGrant> grants;
  // Trigger and message stay empty, because no outcome is known yet.
  for (const auto& binding : bindings(config))
    grants.push_back({std::string(binding.action), GrantState::Pending, {}, {}});
  return grants;
}

json::Value shortcut_status_json(ShortcutMechanism mechanism, const std::vector<ShortcutGrant>& grants) {
  static constexpr std::string_view kMechanisms[] = {"keyGrab", "portal", "unavailable"};
  json::Value out = json::Value::object();
  // As with the grant states, the order of these words must follow the enumerator values.
  out["mechanism"] = std::string(kMechanisms[static_cast<int>(mechanism)]);
  json::Value list = json::Value::array();
  for (const auto& g : grants) list.push_back(g.to_json());
  out["shortcuts"] = std::move(list);
  return out;
}

}  // namespace ostrel::shell

namespace ostrel::json {

std::expected<shell::ShortcutConfig, Error> Decode<shell::ShortcutConfig>::read(const Value& v) {
  const std::string_view recording = shell::kToggleRecordingAction;
  const std::string_view pause = shell::kTogglePauseAction;
  auto f = Fields::of(v, "ShortcutConfig", {recording, pause});
  if (!f) return std::unexpected(f.error());
  shell::ShortcutConfig out;
  // `out` is used only for its default texts. The places 0 and 1 must match the order of the names
  // given to `Fields::of`, or the array form would swap the two shortcuts.
  auto toggle_recording = shell::detail::defaulted<std::string>(v, *f, recording, 0, out.toggle_recording);
  if (!toggle_recording) return std::unexpected(toggle_recording.error());
  auto toggle_pause = shell::detail::defaulted<std::string>(v, *f, pause, 1, out.toggle_pause);
  if (!toggle_pause) return std::unexpected(toggle_pause.error());
  return shell::ShortcutConfig{std::move(*toggle_recording), std::move(*toggle_pause)};
}

}  // namespace ostrel::json
