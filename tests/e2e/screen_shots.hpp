// What the screen tests share: waiting for a report of the test driver, and a screenshot
// of the main window taken while the driver holds the page still, kept as an artifact.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::e2e {

// Reports `name`, then holds the page still while the test takes its screenshot.
inline std::string hold_for_shot(const std::string& name) {
  return R"({"report":"shot-)" + name + R"("},{"sleep":4000})";
}

// Stops the recording on the Record screen, reports the list as "listed" and opens the
// saved recording in the library.
inline std::string stop_and_open_saved() {
  return R"(
    {"click":{"role":"button","name":"Stop and save"}},
    {"wait":{"role":"status","contains":"Saved"},"timeoutMs":60000},
    {"invoke":"recordings_list","as":"listed"},
    {"click":{"role":"link","name":"Recordings"}},
    {"wait":{"role":"button","contains":" · "},"timeoutMs":20000},
    {"click":{"role":"button","contains":" · "}},)";
}

// The report, or a failure naming the step that failed instead.
inline json::Value reached(const AppProcess& app, const std::string& name,
                           std::chrono::milliseconds bound = std::chrono::seconds(120)) {
  std::optional<json::Value> value;
  std::optional<json::Value> failed;
  eventually(
      [&] {
        value = app.wait_for_report(name, std::chrono::milliseconds(0));
        if (!value) failed = app.wait_for_report("step-failed", std::chrono::milliseconds(0));
        return value || failed;
      },
      bound);
  if (!value) {
    ADD_FAILURE() << "no report " << name << "; "
                  << (failed ? "step failed: " + failed->dump() : std::string("time ran out")) << "\n"
                  << app.log_text();
    return json::Value();
  }
  return *value;
}

// A screenshot of the main window, kept as an artifact, with more than one colour in it.
// A page that draws little on the whole window (the widget's one row) asks for less.
inline void expect_screenshot(const Display& display, const AppProcess& app, const std::string& name,
                              double min_deviation = 0.02) {
  reached(app, "shot-" + name);
  auto window = main_window_id({{"DISPLAY", display.name()}});
  ASSERT_TRUE(window) << name;
  auto shot = screenshot(display, std::filesystem::path(OSTREL_E2E_ARTIFACTS) / ("screen-" + name + ".png"), *window);
  ASSERT_TRUE(shot) << name;
  EXPECT_GT(shot->deviation, min_deviation) << name << ": the window is one flat colour";
}

}  // namespace ostrel::e2e
