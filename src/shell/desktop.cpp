#include "shell/desktop.hpp"

#include "shell/shortcut_portal.hpp"
#include "shell/shortcuts.hpp"
#include "shell/tray.hpp"
#include "shell/widget_surface.hpp"

#include "ostrel/base/log.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdlib>
#include <string>

namespace ostrel::app::shell::desktop {
namespace {

constexpr std::string_view kTarget = "ostrel_client_lib::shell::desktop";

}  // namespace

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

bool positions_known() {
  if (wayland_session()) return false;
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

bool global_shortcuts_available() { return shortcuts::mechanism() != ostrel::shell::ShortcutMechanism::Unavailable; }

json::Value support(host::App& app) {
  return json::Value{{"globalShortcuts", global_shortcuts_available()}, {"tray", tray::presence(app).usable()}};
}

void log_limits() {
  if (!wayland_session()) return;
  // Whether shortcuts are granted is known once the portal has answered.
  shortcut_portal::probe([](bool portal) {
    std::string limits;
    // Without layer surfaces the widget is an ordinary window: it stays up only until
    // another covers it, on its own workspace, and the compositor may give it the
    // keyboard when it appears; the Record screen of the main window and the
    // notifications remain the way back to a recording.
    if (!widget_surface::layer_surface())
      limits = "悬浮小窗置顶 (可能被其他窗口遮住), 悬浮小窗显示在所有工作区, 悬浮小窗出现时不取键盘焦点, ";
    limits += "窗口定位 (位置由合成器决定, 不保存)";
    if (!portal) limits += ", 全局快捷键";
    log::info(kTarget, "Wayland 会话不允许: {}", limits);
  });
}

}  // namespace ostrel::app::shell::desktop
