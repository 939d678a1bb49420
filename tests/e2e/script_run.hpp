// The "script" mode of the test page from a test: the steps it runs (and the events it
// reports), a wait for its "done", then each step's report.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace ostrel::e2e {

inline json::Value script_step(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}};
}

struct ScriptRun {
  Display display;
  std::optional<AppProcess> app;

  void start(json::Value steps, json::Value listen = json::Value::array(), AppOptions options = {}) {
    json::Value config{{"mode", "script"}, {"steps", std::move(steps)}, {"listen", std::move(listen)}};
    options.display = &display;
    options.config = config.dump();
    app.emplace(kE2eApp, std::move(options));
    ASSERT_TRUE(app->wait_for_report("done", std::chrono::seconds(90))) << app->log_text();
  }
  json::Value report(const std::string& name) {
    auto value = app->wait_for_report(name, std::chrono::seconds(1));
    EXPECT_TRUE(value) << "no report " << name;
    return value.value_or(json::Value());
  }
  json::Value error(const std::string& name) { return report(name)["error"]; }
};

}  // namespace ostrel::e2e
