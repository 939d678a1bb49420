// Rules of the main window: when it is in front, and what a close request does.
#pragma once

#include "ostrel/shell/placement.hpp"
#include "ostrel/shell/stored_setting.hpp"

#include <optional>
#include <string_view>

namespace ostrel::shell {

inline constexpr std::string_view kMainWindow = "main";

// Whether closing the idle main window hides it to the tray (written by the web
// application) and whether the one-time notice about that was shown (written here).
inline constexpr std::string_view kCloseToTrayKey = "app.close-to-tray";
inline constexpr bool kCloseToTrayDefault = true;
inline constexpr std::string_view kHiddenNoticeShownKey = "app.hidden-notice-shown";
inline constexpr bool kHiddenNoticeShownDefault = false;

bool close_to_tray(const StoredValue& stored);
bool hidden_notice_shown(const StoredValue& stored);

// What the window system answered about the main window; none where a query failed or
// the window does not exist.
struct MainWindowQueries {
  std::optional<bool> visible;
  std::optional<bool> minimized;
  std::optional<bool> maximized;
  std::optional<bool> fullscreen;
  std::optional<bool> focused;
  std::optional<Point> outer_position;
  std::optional<Size> inner_size;
};

// Visible, not minimised and focused; any failed query counts as not in front.
bool main_in_front(const MainWindowQueries& main);

// A tray the user can reach: ours exists and a tray host (a StatusNotifier host or an
// XEmbed tray) shows it. Hiding into a tray nobody shows would lose the window.
struct TrayPresence {
  bool ready = false;         // our icon was built
  bool host_present = false;  // someone shows it, followed live
  bool usable() const { return ready && host_present; }
};

enum class CloseAction {
  LetClose,     // the window closes
  HideToTray,   // cancel the close, hide, show the notice once, refresh the widget
  RunQuitFlow,  // cancel the close and ask before quitting
};

struct CloseInputs {
  bool quitting = false;
  bool recording_active = false;
  TrayPresence tray;
  bool close_to_tray = kCloseToTrayDefault;
};

CloseAction decide_close(const CloseInputs& in);

}  // namespace ostrel::shell
