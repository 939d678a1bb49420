// How a desktop tells the widget from the main window, where the widget is an ordinary
// window: under Wayland without layer surfaces (weston) it is listed under a title of
// its own in the user's language, and under X11 it carries a window role that window
// managers' rules match.
#include "harness.hpp"
#include "wayland_fixture.hpp"
#include "weston.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel::e2e {
namespace {

// German labels from the page, then a recording that brings the widget up.
const std::string kRecordingInGerman = R"({"mode":"script","listen":["recording://state"],"steps":[
    {"name":"labels","command":"shell_set_labels","args":{"labels":{"tooltipRecording":"Ostrel – Aufnahme läuft"}}},
    {"name":"policy","command":"widget_set_policy","args":{"policy":"always"}},
    {"name":"start","command":"shell_dispatch","args":{"action":"start_recording"}},
    {"name":"recording","event":"recording://state"}]})";

using WidgetUnderWayland = UnderCompositor<Weston>;

TEST_F(WidgetUnderWayland, HasATitleOfItsOwnInTheUsersLanguage) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  auto o = options(kRecordingInGerman);
  o.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  AppProcess app(kE2eApp, o);
  ASSERT_TRUE(app.wait_for_report("recording")) << app.log_text();
  EXPECT_TRUE(eventually([&] { return compositor_->windows("Ostrel – Aufnahme läuft").size() == 1; }, 60s))
      << compositor_->scene();
  EXPECT_EQ(compositor_->windows("Ostrel").size(), 1u) << compositor_->scene();
  // What this compositor cannot do for the widget is said once, by name.
  auto limits = app.wait_for_log("Wayland 会话不允许:", 30s);
  ASSERT_TRUE(limits) << app.log_text();
  for (const char* what : {"悬浮小窗置顶", "所有工作区", "键盘焦点"})
    EXPECT_NE(limits->find(what), std::string::npos) << what;
}

TEST(WidgetIdentity, UnderX11ItCarriesAWindowRole) {
  Display display;
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  SessionBus bus;
  AppOptions o;
  o.display = &display;
  o.bus = &bus;
  o.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  o.config = kRecordingInGerman;
  AppProcess app(kE2eApp, o);
  ASSERT_TRUE(app.wait_for_report("recording")) << app.log_text();
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  std::string roles;
  EXPECT_TRUE(eventually(
      [&] {
        roles.clear();
        std::istringstream ids(
            run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Ostrel$"}, env, 5s).value_or(""));
        for (std::string id; std::getline(ids, id);)
          roles += run_tool({"xprop", "-id", id, "WM_WINDOW_ROLE"}, env, 5s).value_or("");
        return roles.find("WM_WINDOW_ROLE(STRING) = \"widget\"") != std::string::npos;
      },
      60s))
      << roles;
}

}  // namespace
}  // namespace ostrel::e2e
