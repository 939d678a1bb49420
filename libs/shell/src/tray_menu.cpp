/*
 * Builds the tray menu and tooltip from the recording status, and maps an item's id back to an
 * action. `build_menu` and `menu_action` share the same id constants, so an item added to one
 * needs its counterpart in the other. Labels vary with the state while ids stay fixed.
 */
#include "ostrel/shell/tray_menu.hpp"

namespace ostrel::shell {

std::vector<MenuEntry> build_menu(const Labels& labels, RecordingStatus recording,
                                  const std::optional<std::string>& pending_app_name) {
  const bool paused = recording == SessionState::Paused;
  const bool pausable = recording == SessionState::Recording || paused;
  std::vector<MenuEntry> menu;
  // The meeting entry and its separator come first, and only while an app name is pending.
  if (pending_app_name) {
    menu.push_back({std::string(kMeetingItem), labels.meeting_record + " \u2014 " + *pending_app_name});
    menu.push_back(MenuEntry::separator());
  }
  menu.push_back({std::string(kOpenItem), labels.open});
  menu.push_back(MenuEntry::separator());
  menu.push_back({std::string(kToggleItem), is_active(recording) ? labels.stop_recording : labels.start_recording});
  // This entry stays in place in every state; only its label and the `pausable` flag change. While
  // starting, the flag is still false.
  menu.push_back({std::string(kPauseItem), paused ? labels.resume_recording : labels.pause_recording, pausable});
  menu.push_back(MenuEntry::separator());
  menu.push_back({std::string(kQuitItem), labels.quit});
  return menu;
}

std::string tooltip(const Labels& labels, RecordingStatus recording) {
  if (recording == SessionState::Starting || recording == SessionState::Recording) return labels.tooltip_recording;
  if (recording == SessionState::Paused) return labels.tooltip_paused;
  return labels.tooltip_idle;
}

std::optional<TrayAction> menu_action(std::string_view item_id) {
  if (item_id == kOpenItem) return TrayAction::Open;
  if (item_id == kToggleItem) return TrayAction::ToggleRecording;
  if (item_id == kPauseItem) return TrayAction::TogglePause;
  if (item_id == kMeetingItem) return TrayAction::AcceptMeeting;
  if (item_id == kQuitItem) return TrayAction::Quit;
  return std::nullopt;
}

}  // namespace ostrel::shell
