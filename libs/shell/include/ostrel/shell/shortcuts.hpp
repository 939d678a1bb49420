// The two global shortcuts: their stored pair under "shortcuts.config", the problems
// reported item by item to the web application, and the checks a new pair must pass
// before anything is registered or stored.
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/shell/controller.hpp"
#include "ostrel/shell/stored_setting.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell {

inline constexpr std::string_view kShortcutsKey = "shortcuts.config";

struct ShortcutConfig {
  std::string toggle_recording = "CommandOrControl+Shift+R";
  std::string toggle_pause = "CommandOrControl+Shift+P";

  json::Value to_json() const;
  bool operator==(const ShortcutConfig&) const = default;
};

// The stored pair, or the defaults when it is missing or does not read.
ShortcutConfig stored_shortcuts(const StoredValue& stored);

// Action names as the web application knows them.
inline constexpr std::string_view kToggleRecordingAction = "toggleRecording";
inline constexpr std::string_view kTogglePauseAction = "togglePause";

struct ShortcutBinding {
  std::string_view action;
  std::string_view accelerator;
  ControllerAction controller_action;
};

// Toggle recording first: registration and its errors follow this order. The bindings
// view the config's texts, so the config must outlive them.
std::array<ShortcutBinding, 2> bindings(const ShortcutConfig& config);
std::array<ShortcutBinding, 2> bindings(ShortcutConfig&&) = delete;

struct ShortcutError {
  std::string action;
  std::string accelerator;
  std::string code;
  std::string message;

  json::Value to_json() const;
  bool operator==(const ShortcutError&) const = default;
};

inline constexpr std::string_view kInvalidCode = "invalid";
inline constexpr std::string_view kNeedsModifierCode = "needs_modifier";
inline constexpr std::string_view kDuplicateCode = "duplicate";
inline constexpr std::string_view kRegisterFailedCode = "register_failed";

// Registration's own word for a text that does not parse (`shortcuts_set` reports the
// parser's text instead).
inline constexpr std::string_view kUnparsableMessage = "无法解析";
inline constexpr std::string_view kNeedsModifierMessage = "需要至少包含 Ctrl / Alt / Cmd 之一";
inline constexpr std::string_view kDuplicateMessage = "两个动作不能使用同一个快捷键";
// Wayland gives applications no way to grab keys for the whole desktop.
inline constexpr std::string_view kWaylandRegisterMessage = "Wayland 会话不支持全局快捷键";

ShortcutError err(std::string_view action, std::string_view accelerator, std::string_view code,
                  std::string_view message);

// Each text must parse and hold Control, Alt or Super, and the two must differ as key
// combinations. Empty: the pair may be registered.
std::vector<ShortcutError> validate_shortcuts(const ShortcutConfig& config);

json::Value errors_json(const std::vector<ShortcutError>& errors);

// The start-up warning for a shortcut that could not be registered.
std::string registration_warning(const ShortcutError& error);

// What the desktop made of one shortcut, as Settings shows it: a portal answers only
// once the user has confirmed in its own dialog, and may bind other keys than asked.
enum class GrantState { Pending, Granted, Refused };

struct ShortcutGrant {
  std::string action;
  GrantState state = GrantState::Pending;
  std::string trigger;  // granted: the keys in force, in the desktop's words where it has some
  std::string message;  // refused: why

  json::Value to_json() const;
  bool operator==(const ShortcutGrant&) const = default;
};

// The pair as registered: refused where `errors` name the action, else granted with the
// text asked for.
std::vector<ShortcutGrant> grants_after(const ShortcutConfig& config, const std::vector<ShortcutError>& errors);
std::vector<ShortcutGrant> pending_grants(const ShortcutConfig& config);

// How this desktop lets the client have global shortcuts.
enum class ShortcutMechanism { KeyGrab, Portal, Unavailable };

// {"mechanism": "keyGrab" | "portal" | "unavailable", "shortcuts": [grant, grant]},
// answered by `shortcuts_status` and sent with this event whenever a grant changes (a
// portal's answer may come long after the request, once the user has confirmed).
inline constexpr std::string_view kShortcutsChangedEvent = "shortcuts://changed";
json::Value shortcut_status_json(ShortcutMechanism mechanism, const std::vector<ShortcutGrant>& grants);

}  // namespace ostrel::shell

namespace ostrel::json {
// {"toggleRecording", "togglePause"} (absent keys take their default, null is refused)
// or an array of up to two strings.
template <>
struct Decode<shell::ShortcutConfig> {
  static std::expected<shell::ShortcutConfig, Error> read(const Value& v);
};
}  // namespace ostrel::json
