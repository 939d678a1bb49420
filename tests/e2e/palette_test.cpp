// The command palette's key and the shell's global shortcuts in the real main window,
// with the shortcuts the default configuration grabs: during a recording the palette's
// key opens the palette and leaves the recording running, and the pause shortcut pauses
// and resumes it without opening the palette. Real key presses on the X server, as a
// user's keyboard makes them: a grab sees only those.
#include "harness.hpp"
#include "screen_shots.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace ostrel::e2e {
namespace {

const char* const kWebApp = OSTREL_E2E_WEB_APP;

std::vector<std::string> names_of(const json::Value& inspected) {
  std::vector<std::string> names;
  for (const auto& element : inspected) names.push_back(element["name"].get<std::string>());
  return names;
}

TEST(Palette, ItsKeyLeavesARecordingRunningAndThePauseShortcutOpensNoPalette) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  Display display;
  SessionBus bus;
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  options.config = std::string(R"({"web":{"steps":[
    {"wait":{"role":"radio","name":"Microphone","disabled":false},"timeoutMs":60000},
    {"click":{"role":"radio","name":"Microphone"}},
    {"click":{"role":"button","name":"Start recording"}},
    {"wait":{"role":"meter","name":"Microphone","valueAbove":0},"timeoutMs":20000},
    {"invoke":"shortcuts_get","as":"grabbed"},
    {"report":"recording"},
    {"wait":{"role":"dialog","name":"Commands"},"timeoutMs":60000},
    {"inspect":"palette","role":"option"},
    {"inspect":"record-controls","role":"button","within":{"role":"main"}},
    )") + hold_for_shot("palette-recording") +
                   R"(,
    {"report":"palette-shown"},
    {"gone":{"role":"dialog","name":"Commands"},"timeoutMs":60000},
    {"report":"palette-closed"},
    {"wait":{"role":"button","name":"Resume"},"timeoutMs":60000},
    {"inspect":"palette-on-pause","role":"dialog","name":"Commands"},
    {"report":"paused"},
    {"wait":{"role":"button","name":"Pause"},"timeoutMs":60000},
    {"inspect":"palette-on-resume","role":"dialog","name":"Commands"},
    {"report":"resumed"}]}})";
  AppProcess app(kWebApp, options);
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  const auto press = [&](const std::string& keys) {
    auto main = main_window_id(env);
    ASSERT_TRUE(main);
    ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", *main}, env));
    ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", keys}, env));
  };

  reached(app, "recording");
  const auto grabbed = reached(app, "grabbed")["value"];
  ASSERT_EQ(grabbed["togglePause"], "CommandOrControl+Shift+P") << grabbed.dump();
  press("ctrl+k");
  const auto palette = names_of(reached(app, "palette"));
  // It offers the running recording's actions: the key did not pause it.
  EXPECT_NE(std::find(palette.begin(), palette.end(), "Pause"), palette.end()) << reached(app, "palette").dump();
  EXPECT_EQ(std::find(palette.begin(), palette.end(), "Resume"), palette.end());
  const auto controls = names_of(reached(app, "record-controls"));
  EXPECT_NE(std::find(controls.begin(), controls.end(), "Pause"), controls.end()) << "the recording stopped running";
  expect_screenshot(display, app, "palette-recording");
  reached(app, "palette-shown");
  press("Escape");
  reached(app, "palette-closed");

  press("ctrl+shift+p");
  reached(app, "paused");
  EXPECT_TRUE(reached(app, "palette-on-pause").empty()) << "the pause shortcut opened the palette";
  press("ctrl+shift+p");
  reached(app, "resumed");
  EXPECT_TRUE(reached(app, "palette-on-resume").empty());
}

}  // namespace
}  // namespace ostrel::e2e
