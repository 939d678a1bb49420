// Every screen of the web application in the real client, in the languages whose scripts
// and words stretch the layout most: English, German (long compounds, decimal comma) and
// simplified Chinese. One recording made on the private sound server fills Record's and
// Recordings' lists with a date, a length and a size to format; each screen's screenshot
// is kept in the build folder for a person to look at.
#include "harness.hpp"
#include "screen_shots.hpp"
#include "service_steps.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ostrel::e2e {
namespace {

using namespace web_steps;

const char* const kWebApp = OSTREL_E2E_WEB_APP;

struct Screen {
  const char* id;
  const char* path;
};
constexpr Screen kScreens[] = {{"record", "/"},         {"recordings", "/recordings"}, {"notes", "/notes"},
                               {"uploads", "/uploads"}, {"settings", "/settings"},     {"account", "/account"}};

struct Locale {
  const char* code;
  // Each screen's heading, in the order of kScreens.
  const char* titles[6];
};

class LocaleScreens : public ::testing::TestWithParam<Locale> {};

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleScreens,
    ::testing::Values(Locale{"en-US", {"Record", "Recordings", "Notes", "Uploads", "Settings", "Account"}},
                      Locale{"de-DE", {"Neue Aufnahme", "Aufnahmen", "Notizen", "Uploads", "Einstellungen", "Konto"}},
                      Locale{"zh-CN", {"录音", "录音列表", "笔记", "上传", "设置", "账户"}}),
    [](const auto& info) {
      std::string name = info.param.code;
      name.erase(name.find('-'), 1);
      return name;
    });

TEST_P(LocaleScreens, EveryScreenIsDrawnInTheChosenLanguage) {
  const Locale& locale = GetParam();
  auto pulse = audio::testing::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  ASSERT_TRUE(pulse->add_sine_source("sinemic", 440));
  ASSERT_TRUE(pulse->pactl({"set-default-source", "sinemic"}));

  // Recorded on the English desktop, then the language chosen as the Settings screen
  // stores it and the page loaded again, as at the next start.
  json::Value steps = json::Value::array(
      {json::Value{{"wait", {{"role", "radio"}, {"name", "Microphone"}, {"disabled", false}}}, {"timeoutMs", 60'000}},
       click("button", "Start recording"), wait_for("button", "Stop and save"), pause_ms(3000),
       click("button", "Stop and save"), wait_text("You find it under Recordings."),
       invoke("settings_set", {{"key", "ui.language"}, {"value", locale.code}}, "language"),
       json::Value{{"reload", true}}});
  json::Value shots = json::Value::array();
  for (std::size_t i = 0; i < std::size(kScreens); ++i) {
    shots.push_back(json::Value{{"navigate", kScreens[i].path}});
    shots.push_back(wait_for("heading", locale.titles[i]));
    // Settings reads its stored values after its first paint: the shot waits for them.
    if (std::string(kScreens[i].id) == "settings")
      shots.push_back(json::Value{{"wait", {{"role", "radio"}, {"disabled", false}}}, {"timeoutMs", 60'000}});
    if (std::string(kScreens[i].id) == "recordings")
      shots.push_back(
          json::Value{{"click", {{"role", "button"}, {"within", {{"role", "list"}, {"name", locale.titles[i]}}}}}});
    shots.push_back(report(std::string("shot-") + locale.code + "-" + kScreens[i].id));
    shots.push_back(pause_ms(4000));
  }
  // The test build has no service: one on this computer that does not answer shows the
  // cloud screens, signed out.
  json::Value service{
      {"baseUrl", "http://127.0.0.1:9"}, {"signinEndpoint", "http://127.0.0.1:9"}, {"signinAppId", "e2e"}};
  json::Value config{
      {"web", {{"steps", std::move(steps)}, {"reloadSteps", std::move(shots)}, {"service", std::move(service)}}}};

  Display display;
  SessionBus bus;
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.env = {{"PULSE_SERVER", std::getenv("PULSE_SERVER")},
                 {"LANG", "en_US.UTF-8"},
                 {"LC_ALL", "en_US.UTF-8"},
                 {"LANGUAGE", "en_US"}};
  options.config = config.dump();
  AppProcess app(kWebApp, options);
  for (const auto& screen : kScreens) expect_screenshot(display, app, std::string(locale.code) + "-" + screen.id);
  EXPECT_FALSE(app.wait_for_report("page-error", 0ms)) << app.log_text();
}

}  // namespace
}  // namespace ostrel::e2e
