// The web application's screens under a Wayland compositor with no XWayland, played by
// its test driver: Settings says what this desktop grants (no global shortcuts, no tray)
// and offers neither, and the widget shows beside the main window while recording from
// a private PulseAudio microphone. Screenshots of both are kept in the build folder.
#include "harness.hpp"
#include "screen_shots.hpp"
#include "weston.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ostrel::e2e {
namespace {

const char* const kWebApp = OSTREL_E2E_WEB_APP;

std::filesystem::path artifact(const std::string& name) {
  return std::filesystem::path(OSTREL_E2E_ARTIFACTS) / ("wayland-" + name + ".png");
}

void expect_shot(const Weston& weston, const std::string& name) {
  auto shot = weston.screenshot(artifact(name));
  ASSERT_TRUE(shot) << name;
  EXPECT_GT(shot->deviation, 0.02) << name << ": the screen is one flat colour";
}

TEST(WaylandScreens, SettingsSayWhatTheDesktopGrantsAndTheWidgetShowsWhileRecording) {
  std::optional<Weston> weston;
  try {
    weston.emplace();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  SessionBus bus;

  AppOptions options;
  options.bus = &bus;
  options.env = weston->client_env();
  options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  options.config = R"({"web":{"steps":[
    {"wait":{"role":"navigation"},"timeoutMs":60000},
    {"click":{"role":"link","name":"Settings"}},
    {"wait":{"text":"does not let applications have shortcuts that work everywhere"}},
    {"wait":{"text":"shows no tray icon for Ostrel"}},
    {"inspect":"tray-option","role":"checkbox","contains":"in the tray"},
    {"inspect":"shortcut-fields","role":"textbox","contains":"recording"},
    {"inspect":"shortcut-save","role":"button","name":"Save shortcuts"},
    )" + hold_for_shot("settings") +
                   R"(,
    {"click":{"role":"link","name":"Record"}},
    {"wait":{"role":"radio","name":"Microphone","disabled":false},"timeoutMs":60000},
    {"click":{"role":"radio","name":"Microphone"}},
    {"click":{"role":"button","name":"Start recording"}},
    {"wait":{"role":"button","name":"Pause","disabled":false},"timeoutMs":20000},
    {"report":"shot-recording"},{"sleep":8000},
    {"click":{"role":"button","name":"Stop and save"}},
    {"wait":{"role":"status","contains":"Saved"},"timeoutMs":60000},
    {"report":"saved"}]}})";
  AppProcess app(kWebApp, options);

  reached(app, "shot-settings");
  EXPECT_EQ(reached(app, "tray-option").size(), 0u);
  EXPECT_EQ(reached(app, "shortcut-fields").size(), 0u);
  EXPECT_EQ(reached(app, "shortcut-save").size(), 0u);
  expect_shot(*weston, "settings");

  reached(app, "shot-recording");
  // The main window never has the focus of a seatless compositor: the widget shows,
  // under a title of its own.
  EXPECT_TRUE(eventually([&] { return weston->windows("Ostrel — recording").size() == 1; }, 10s)) << weston->scene();
  expect_shot(*weston, "widget");
  reached(app, "saved");
  EXPECT_FALSE(app.wait_for_report("page-error", 0ms)) << app.log_text();
}

}  // namespace
}  // namespace ostrel::e2e
