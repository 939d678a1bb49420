// What the tray shows for a recording state: its menu, its tooltip, and what a click on
// each item means. Every refresh rebuilds all of it from the labels in use.
#pragma once

#include "ostrel/shell/labels.hpp"
#include "ostrel/shell/session_state.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell {

inline constexpr std::string_view kTrayId = "main";

inline constexpr std::string_view kMeetingItem = "meeting";
inline constexpr std::string_view kOpenItem = "open";
inline constexpr std::string_view kToggleItem = "toggle";
inline constexpr std::string_view kPauseItem = "pause";
inline constexpr std::string_view kQuitItem = "quit";

// An item, or a separator (empty id).
struct MenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;

  static MenuEntry separator() { return {}; }
  bool is_separator() const { return id.empty(); }
  bool operator==(const MenuEntry&) const = default;
};

// Top to bottom: "meeting" and a separator while a meeting prompt is pending (the
// detected application's display name after an em dash), "open", a separator, "toggle",
// "pause" (enabled only while recording or paused), a separator, "quit".
std::vector<MenuEntry> build_menu(const Labels& labels, RecordingStatus recording,
                                  const std::optional<std::string>& pending_app_name);

std::string tooltip(const Labels& labels, RecordingStatus recording);

enum class TrayAction { Open, ToggleRecording, TogglePause, AcceptMeeting, Quit };

// The action of a clicked item; none for ids the menu never had. Disabled items may
// still report clicks, so every action must be harmless in any state.
std::optional<TrayAction> menu_action(std::string_view item_id);

}  // namespace ostrel::shell
