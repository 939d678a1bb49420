// The frame of the web application in the real client: a recording that runs shows on
// every screen and is announced as saved on whichever screen is shown when the tray's
// path stops it, and a start without any sound server says so in the user's language and
// offers Start again.
#include "harness.hpp"
#include "screen_shots.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace ostrel::e2e {
namespace {

// Drives the web application in the real client by a script: each test writes its steps as JSON
// text, hands them over as the client's config, then checks the named reports and screenshots that
// come back. The script is complete before the process starts, and its names have to match what
// the test later waits for. A sound server, where one is used, is started before window_options,
// which takes PULSE_SERVER from the environment. Where the language is changed, the script is
// split in two at the page's reload.
const char* const kWebApp = OSTREL_E2E_WEB_APP;

// Ends each text with a newline, so a search finds a phrase within one text but not one that runs
// across two.
std::string page_text(const json::Value& report) {
  std::string text;
  for (const auto& t : report["texts"]) text += t.get<std::string>() + "\n";
  return text;
}

bool has_han(const std::string& text) {
  // U+4E00..U+9FFF in UTF-8: E4 B8 80 .. E9 BF BF
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    // Plain char may be signed, and 0xE4 and above would then compare as negative. "录" is E5 BD 95
    // and matches; "ü" is C3 BC and does not.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xE4 && c <= 0xE9 && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) return true;
  }
  return false;
}

// The product window on the test's display and bus, recording from the test's sound
// server when it started one.
AppOptions window_options(Display& display, SessionBus& bus, std::string config) {
  AppOptions options;
  // Only pointers are kept, so the tests declare the display and the bus before the AppProcess,
  // which is then destroyed first.
  options.display = &display;
  options.bus = &bus;
  // An unset variable gives null, which must not reach the string; the entry is then left out.
  if (const char* server = std::getenv("PULSE_SERVER")) options.env["PULSE_SERVER"] = server;
  options.config = std::move(config);
  return options;
}

TEST(FrameRecording, ShowsOnEveryScreenAndItsSaveIsAnnouncedWhereTheUserIs) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  // The pause of 2.2 seconds takes the clock past 00:00, which the check of the row further down
  // relies on.
  std::string steps = R"({"wait":{"role":"radio","name":"Microphone","disabled":false},"timeoutMs":60000},
    {"click":{"role":"radio","name":"Microphone"}},
    {"click":{"role":"button","name":"Start recording"}},
    {"wait":{"role":"button","name":"Stop and save","disabled":false},"timeoutMs":60000},
    {"sleep":2200})";
  for (const char* screen : {"Recordings", "Settings"}) {
    // Each fragment begins with its comma, so the list stays valid JSON however many screens are
    // added.
    steps += std::string(R"(,{"click":{"role":"link","name":")") + screen + R"("}},
      {"wait":{"role":"heading","name":")" +
             screen + R"("}},
      {"report":"on-)" +
             screen + R"(","texts":{"role":"link","contains":"Recording"}})";
  }
  // The row is inspected while Recordings is shown; only then does the script move to Settings and
  // stop the recording there. "Recording " in the "gone" step ends with a space so that it matches
  // "Recording 00:05" but not the link "Recordings", which stays.
  steps += R"(,{"click":{"role":"link","name":"Recordings"}},{"wait":{"role":"list","name":"Recordings"}},
    {"inspect":"rows","role":"button","within":{"role":"list","name":"Recordings"}},
    {"click":{"role":"link","name":"Settings"}},{"wait":{"role":"heading","name":"Settings"}},)" +
           hold_for_shot("settings-recording") + R"(,
    {"invoke":"shell_dispatch","args":{"action":"stop_recording"}},
    {"wait":{"role":"status","contains":"It is kept in"},"timeoutMs":60000},
    {"report":"saved","texts":{"role":"status","contains":"It is kept in"}},
    {"gone":{"role":"link","contains":"Recording "}},)" +
           hold_for_shot("settings-saved");
  Display display;
  SessionBus bus;
  AppProcess app(kWebApp, window_options(display, bus, R"({"web":{"steps":[)" + steps + "]}}"));

  // The report takes links containing "Recording", so the navigation's "Recordings" is among them.
  // The whole-text match counts "Recording 00:03" and passes over "Recordings".
  const std::regex running(R"(^Recording \d\d:\d\d$)");
  for (const char* screen : {"Recordings", "Settings"}) {
    auto on = reached(app, std::string("on-") + screen);
    int shown = 0;
    for (const auto& link : on["texts"]) shown += std::regex_match(link.get<std::string>(), running);
    EXPECT_EQ(shown, 1) << screen << ": " << on.dump();
  }
  // The running recording's row counts its time.
  auto rows = reached(app, "rows");
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["name"].get<std::string>().find("00:00"), std::string::npos) << rows.dump();
  expect_screenshot(display, app, "settings-recording");

  // Longer than the 60 seconds the script itself may wait for the notice.
  auto saved = reached(app, "saved", std::chrono::seconds(90));
  const auto text = page_text(saved);
  EXPECT_NE(text.find("Saved “"), std::string::npos) << text;
  EXPECT_NE(text.find((app.data_dir() / "recordings").string()), std::string::npos) << text;
  expect_screenshot(display, app, "settings-saved");
  // A zero timeout gives no time for a late report, so this check comes last, after the steps that
  // could cause an error.
  EXPECT_FALSE(app.wait_for_report("page-error", std::chrono::milliseconds(0))) << app.log_text();
}

TEST(FrameRecording, AStartWithoutASoundServerSaysWhatIsMissingInGermanAndOffersStartAgain) {
  TempDir nowhere;
  std::string steps = R"({"wait":{"role":"navigation"},"timeoutMs":60000},
    {"invoke":"settings_set","args":{"key":"ui.language","value":"de-DE"}},{"reload":true})";
  // These steps run after the reload, so they find the controls by their German names. Waiting for
  // the start button to be enabled after the alert is what proves that the user can try again.
  std::string again = R"({"wait":{"role":"heading","name":"Neue Aufnahme"},"timeoutMs":60000},
    {"wait":{"role":"radio","name":"Mikrofon","disabled":false},"timeoutMs":60000},
    {"click":{"role":"radio","name":"Mikrofon"}},
    {"click":{"role":"button","name":"Aufnahme starten"}},
    {"wait":{"role":"alert"},"timeoutMs":60000},
    {"wait":{"role":"button","name":"Aufnahme starten","disabled":false},"timeoutMs":60000},
    {"report":"refused"},)" +
                      hold_for_shot("de-no-sound-server");
  Display display;
  SessionBus bus;
  auto options = window_options(display, bus, R"({"web":{"steps":[)" + steps + R"(],"reloadSteps":[)" + again + "]}}");
  // Replaces any server window_options took from the environment. The socket is named inside a new
  // temporary directory where nothing creates it.
  options.env["PULSE_SERVER"] = "unix:" + (nowhere.path / "no-such-socket").string();
  AppProcess app(kWebApp, options);

  auto refused = reached(app, "refused", std::chrono::seconds(120));
  const auto text = page_text(refused);
  EXPECT_EQ(refused["lang"], "de-DE");
  // Neither Chinese text nor the general English failure sentence may stand in for the German
  // message.
  EXPECT_FALSE(has_han(text)) << text;
  EXPECT_EQ(text.find("Something went wrong"), std::string::npos) << text;
  expect_screenshot(display, app, "de-no-sound-server");
}

// The code is both the value written to ui.language and the prefix of the screenshot names; start
// and stop are the names by which the steps find the buttons. The titles follow the order of the
// paths in the test: titles[3], "Uploads", is awaited at "/uploads".
struct Language {
  const char* code;
  const char* start;
  const char* stop;
  // The headings of Record, Recordings, Notes, Uploads, Settings and Account.
  const char* titles[6];
};

class RecordingInLanguage : public ::testing::TestWithParam<Language> {};

INSTANTIATE_TEST_SUITE_P(
    Languages, RecordingInLanguage,
    ::testing::Values(Language{"en-US",
                               "Start recording",
                               "Stop and save",
                               {"Record", "Recordings", "Notes", "Uploads", "Settings", "Account"}},
                      Language{"de-DE",
                               "Aufnahme starten",
                               "Beenden und speichern",
                               {"Neue Aufnahme", "Aufnahmen", "Notizen", "Uploads", "Einstellungen", "Konto"}},
                      Language{
                          "zh-CN", "开始录音", "停止并保存", {"录音", "录音列表", "笔记", "上传", "设置", "账户"}}),
    [](const auto& info) {
      std::string name = info.param.code;
      // Test names may hold only letters, digits and underscores, so "de-DE" becomes "deDE". A
      // code without a hyphen would make erase throw.
      name.erase(name.find('-'), 1);
      return name;
    });

// Every screen while a recording runs, for a person to look at: the side bar's recording
// on each, in the languages that stretch the layout most.
TEST_P(RecordingInLanguage, EveryScreenShowsTheRunningRecording) {
  const Language& language = GetParam();
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  const char* const paths[] = {"/", "/recordings", "/notes", "/uploads", "/settings", "/account"};
  std::string again = std::string(R"({"wait":{"role":"button","name":")") + language.start +
                      R"(","disabled":false},"timeoutMs":60000},
    {"click":{"role":"button","name":")" +
                      language.start + R"("}},
    {"wait":{"role":"button","name":")" +
                      language.stop + R"(","disabled":false},"timeoutMs":60000})";
  // The index ties path, heading and picture together: for German, 4 opens "/settings", waits for
  // "Einstellungen" and holds for "de-DE-recording-4".
  for (int i = 0; i < 6; ++i) {
    again += std::string(R"(,{"navigate":")") + paths[i] + R"("},{"wait":{"role":"heading","name":")" +
             language.titles[i] + R"("},"timeoutMs":60000},)" +
             hold_for_shot(std::string(language.code) + "-recording-" + std::to_string(i));
  }
  // The test starts nothing that answers at these addresses.
  const std::string service =
      R"({"baseUrl":"http://127.0.0.1:9","signinEndpoint":"http://127.0.0.1:9","signinAppId":"e2e"})";
  Display display;
  SessionBus bus;
  // The language is chosen once the first screen is up: a reload cuts short what loads.
  auto options = window_options(display, bus,
                                R"({"web":{"service":)" + service +
                                    R"(,"steps":[{"wait":{"role":"navigation"},"timeoutMs":60000},
    {"wait":{"role":"button","name":"Start recording","disabled":false},"timeoutMs":60000},{"sleep":500},
    {"invoke":"settings_set","args":{"key":"ui.language","value":")" +
                                    language.code + R"("}},{"reload":true}],
    "reloadSteps":[)" + again + "]}}");
  AppProcess app(kWebApp, options);
  // Taken in the order in which the script holds the screens.
  for (int i = 0; i < 6; ++i)
    expect_screenshot(display, app, std::string(language.code) + "-recording-" + std::to_string(i));
  EXPECT_FALSE(app.wait_for_report("page-error", std::chrono::milliseconds(0))) << app.log_text();
}

}  // namespace
}  // namespace ostrel::e2e
