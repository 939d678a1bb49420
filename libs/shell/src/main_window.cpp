/*
 * Reads two main-window settings with their defaults, tells whether the window is in front, and
 * decides what a close request does.
 */
#include "ostrel/shell/main_window.hpp"

namespace ostrel::shell {

bool close_to_tray(const StoredValue& stored) { return read_setting_or<bool>(stored, kCloseToTrayDefault); }

bool hidden_notice_shown(const StoredValue& stored) { return read_setting_or<bool>(stored, kHiddenNoticeShownDefault); }

bool main_in_front(const MainWindowQueries& main) {
  return main.visible.value_or(false) && !main.minimized.value_or(true) && main.focused.value_or(false);
}

CloseAction decide_close(const CloseInputs& in) {
  // Must come first, or the close that belongs to quitting could be turned into hiding.
  if (in.quitting) return CloseAction::LetClose;
  // An active recording overrides the close_to_tray setting.
  if (in.recording_active) return in.tray.usable() ? CloseAction::HideToTray : CloseAction::RunQuitFlow;
  if (in.tray.usable() && in.close_to_tray) return CloseAction::HideToTray;
  return CloseAction::LetClose;
}

}  // namespace ostrel::shell
