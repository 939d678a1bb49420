// The dispatcher under load through the real bridge: short commands answer while long
// pool commands run, and calls that must keep their order do.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace ostrel::e2e {
namespace {

json::Value step(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}};
}

json::Value in_background(json::Value step) {
  step["background"] = true;
  return step;
}

json::Value timed(json::Value step) {
  step["timed"] = true;
  return step;
}

json::Value await_step(const std::string& name) { return json::Value{{"await", name}}; }

json::Value pause_ms(int ms) { return json::Value{{"sleepMs", ms}}; }

// Every report of the run by name, read from the process's standard output: long
// scripts outgrow the capped log file.
std::map<std::string, json::Value> reports_of(const AppProcess& app) {
  std::map<std::string, json::Value> reports;
  std::istringstream lines(app.output_text());
  const std::string marker = "[e2e][INFO] E2E ";
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find(marker);
    if (at == std::string::npos) continue;
    auto rest = line.substr(at + marker.size());
    auto blank = rest.find(' ');
    if (blank == std::string::npos) continue;
    if (auto value = json::parse_strict(rest.substr(blank + 1))) reports[rest.substr(0, blank)] = *value;
  }
  return reports;
}

std::map<std::string, json::Value> run_script(const Display& display, json::Value steps, AppOptions options = {}) {
  json::Value config{{"mode", "script"}, {"steps", std::move(steps)}};
  options.display = &display;
  options.config = config.dump();
  AppProcess app(kE2eApp, std::move(options));
  EXPECT_TRUE(app.wait_for_report("done", std::chrono::seconds(240))) << app.output_text();
  return reports_of(app);
}

// An hour of 8 kHz silence: the import's decoding takes seconds.
std::string long_wav(const TempDir& dir) {
  auto path = (dir.path / "long.wav").string();
  auto made = run_tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "trim", "0", "3600"}, {}, 60s);
  EXPECT_TRUE(made) << "sox could not write " << path;
  return path;
}

TEST(Dispatch, CancelAnswersAtOnceBehindTwoLongImports) {
  Display display;
  TempDir media;
  const auto source = long_wav(media);
  constexpr int kRounds = 20;
  json::Value steps = json::Value::array();
  for (int i = 0; i < kRounds; ++i) {
    const auto n = std::to_string(i);
    steps.push_back(in_background(step("import-a-" + n, "media_import_file", {{"path", source}})));
    steps.push_back(in_background(step("import-b-" + n, "media_import_file", {{"path", source}})));
    // Right behind the imports, or once they run.
    if (i % 2) steps.push_back(pause_ms(150));
    steps.push_back(timed(step("cancel-" + n, "media_ffmpeg_cancel")));
    steps.push_back(await_step("import-a-" + n));
    steps.push_back(await_step("import-b-" + n));
  }
  auto reports = run_script(display, std::move(steps));

  for (int i = 0; i < kRounds; ++i) {
    const auto n = std::to_string(i);
    const auto& cancel = reports["cancel-" + n];
    ASSERT_EQ(cancel["ok"], true) << cancel.dump();
    EXPECT_LT(cancel["ms"].get<double>(), 100.0) << "round " << n;
    // The cancel reached both imports, which were called before it.
    for (const char* which : {"import-a-", "import-b-"}) {
      const auto text = reports[which + n].dump();
      EXPECT_EQ(reports[which + n]["error"]["code"], "media.cancelled") << which << n << ": " << text;
    }
  }
}

TEST(Dispatch, CloseRightAfterOpenLeavesNobodySignedIn) {
  Display display;
  constexpr int kRounds = 50;
  json::Value steps = json::Value::array();
  for (int i = 0; i < kRounds; ++i) {
    const auto n = std::to_string(i);
    steps.push_back(in_background(step("open-" + n, "offline_open_user", {{"userId", "u" + std::to_string(i % 3)}})));
    steps.push_back(step("close-" + n, "offline_close_user"));
    steps.push_back(await_step("open-" + n));
    steps.push_back(step("after-" + n, "cache_list", {{"kind", "note"}}));
  }
  auto reports = run_script(display, std::move(steps));

  for (int i = 0; i < kRounds; ++i) {
    const auto n = std::to_string(i);
    EXPECT_EQ(reports["close-" + n]["ok"], true);
    const auto after = reports["after-" + n].dump();
    EXPECT_EQ(reports["after-" + n]["error"]["code"], "offline.no_user") << "round " << n << ": " << after;
    // An open still working when the close arrived is overtaken; one done before it opened.
    const auto open = reports["open-" + n].dump();
    if (reports["open-" + n]["ok"] == true) {
      EXPECT_EQ(reports["open-" + n]["value"].get<std::string>().size(), 36u);
    } else {
      EXPECT_EQ(reports["open-" + n]["error"]["code"], "offline.stale_session") << open;
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
