// The screens of the web application in the real client, played by its test driver as a
// user would: recording from a private PulseAudio microphone into the recordings list,
// the notes of a seeded replica with search as you type, and a setting kept across a
// restart. Each screen's screenshot is kept in the build folder.
#include "harness.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kWebApp = OSTREL_E2E_WEB_APP;

std::string driver_config(const std::string& steps) { return R"({"web":{"steps":[)" + steps + "]}}"; }

// Reports `name`, then holds the page still while the test takes its screenshot.
std::string hold_for_shot(const std::string& name) {
  return R"({"report":"shot-)" + name + R"("},{"sleep":4000})";
}

// The report, or a failure naming the step that failed instead.
json::Value reached(const AppProcess& app, const std::string& name, std::chrono::milliseconds bound = 120s) {
  std::optional<json::Value> value;
  std::optional<json::Value> failed;
  eventually(
      [&] {
        value = app.wait_for_report(name, 0ms);
        if (!value) failed = app.wait_for_report("step-failed", 0ms);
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
void expect_screenshot(const Display& display, const AppProcess& app, const std::string& name) {
  reached(app, "shot-" + name);
  auto window = main_window_id({{"DISPLAY", display.name()}});
  ASSERT_TRUE(window) << name;
  auto shot = screenshot(display, fs::path(OSTREL_E2E_ARTIFACTS) / ("screen-" + name + ".png"), *window);
  ASSERT_TRUE(shot) << name;
  EXPECT_GT(shot->deviation, 0.02) << name << ": the window is one flat colour";
}

std::vector<std::string> names_of(const json::Value& inspected) {
  std::vector<std::string> names;
  for (const auto& element : inspected) names.push_back(element["name"].get<std::string>());
  return names;
}

// Each element's name begins with the title in the same place (a result adds its snippet).
void expect_titles(const json::Value& inspected, const std::vector<std::string>& titles) {
  auto names = names_of(inspected);
  ASSERT_EQ(names.size(), titles.size()) << inspected.dump();
  for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(names[i].rfind(titles[i], 0), 0u) << names[i];
}

void expect_no_page_error(const AppProcess& app) {
  EXPECT_FALSE(app.wait_for_report("page-error", 0ms)) << app.log_text();
}

TEST(RecordAndRecordingsScreens, RecordPauseResumeStopThenRenameAndDeleteWithConfirmation) {
  auto pulse = audio::testing::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  ASSERT_TRUE(pulse->add_sine_source("sinemic", 440));
  ASSERT_TRUE(pulse->pactl({"set-default-source", "sinemic"}));

  Display display;
  SessionBus bus;
  const std::string long_title(500, 'x');
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  options.config = driver_config(R"(
    {"wait":{"role":"radio","name":"Microphone","disabled":false},"timeoutMs":60000},
    {"click":{"role":"radio","name":"Microphone"}},
    {"click":{"role":"button","name":"Start recording"}},
    {"wait":{"role":"meter","name":"Microphone","valueAbove":0},"timeoutMs":20000},
    {"inspect":"recording","role":"meter"},
    )" + hold_for_shot("record") + R"(,
    {"click":{"role":"button","name":"Pause"}},
    {"wait":{"role":"button","name":"Resume","disabled":false},"timeoutMs":20000},
    {"sleep":600},
    {"inspect":"paused","role":"meter"},
    {"click":{"role":"button","name":"Resume"}},
    {"wait":{"role":"meter","name":"Microphone","valueAbove":0},"timeoutMs":20000},
    {"sleep":1000},
    {"click":{"role":"button","name":"Stop and save"}},
    {"wait":{"role":"status","contains":"Saved"},"timeoutMs":60000},
    {"report":"saved","texts":{"role":"status","contains":"Saved"}},
    {"click":{"role":"link","name":"Recordings"}},
    {"wait":{"role":"button","contains":" · "},"timeoutMs":20000},
    {"invoke":"recordings_list","as":"listed"},
    {"inspect":"rows","role":"button","contains":" · "},
    {"click":{"role":"button","contains":" · "}},
    {"wait":{"role":"textbox","name":"Title"}},
    {"type":{"role":"textbox","name":"Title","text":")" + long_title + R"("}},
    {"click":{"role":"button","name":"Rename"}},
    {"wait":{"role":"alert","contains":"A title needs between 1 and 200 characters"}},
    {"type":{"role":"textbox","name":"Title","text":"   "}},
    {"click":{"role":"button","name":"Rename"}},
    {"sleep":300},
    {"invoke":"recordings_list","as":"after-bad-titles"},
    {"type":{"role":"textbox","name":"Title","text":"Weekly sync 周会 <b>"}},
    {"click":{"role":"button","name":"Rename"}},
    {"wait":{"role":"status","name":"Renamed."}},
    {"wait":{"role":"button","contains":"Weekly sync 周会 <b>"}},
    {"invoke":"recordings_list","as":"renamed"},
    )" + hold_for_shot("recordings") + R"(,
    {"click":{"role":"button","name":"Delete"}},
    {"wait":{"role":"alertdialog"}},
    {"click":{"role":"button","name":"Cancel","within":{"role":"alertdialog"}}},
    {"sleep":300},
    {"inspect":"dialog-after-cancel","role":"alertdialog"},
    {"invoke":"recordings_list","as":"after-cancel"},
    {"click":{"role":"button","name":"Delete"}},
    {"click":{"role":"button","name":"Delete","within":{"role":"alertdialog"}}},
    {"wait":{"text":"No recordings yet"},"timeoutMs":20000},
    {"invoke":"recordings_list","as":"after-delete"},
    )" + hold_for_shot("recordings-empty"));
  AppProcess app(kWebApp, options);

  // The meter moves while recording and rests while paused.
  auto recording = reached(app, "recording");
  ASSERT_EQ(names_of(recording), std::vector<std::string>{"Microphone"}) << recording.dump();
  EXPECT_GT(recording[0]["valueNow"].get<int>(), 0);
  expect_screenshot(display, app, "record");
  auto paused = reached(app, "paused");
  ASSERT_EQ(paused.size(), 1u) << paused.dump();
  EXPECT_EQ(paused[0]["valueNow"], 0);

  // The saved recording is the one the list shows.
  auto saved = reached(app, "saved", 90s);
  auto listed = reached(app, "listed")["value"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const auto id = listed[0]["id"].get<std::string>();
  const auto title = listed[0]["title"].get<std::string>();
  EXPECT_EQ(listed[0]["status"], "ready");
  EXPECT_EQ(listed[0]["mode"], "mic");
  EXPECT_GT(listed[0]["durationMs"].get<std::int64_t>(), 1000);
  ASSERT_EQ(saved["texts"].size(), 1u);
  EXPECT_NE(saved["texts"][0].get<std::string>().find(title), std::string::npos) << saved.dump();
  auto rows = names_of(reached(app, "rows"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rfind(title, 0), 0u) << rows[0];

  // Titles the library refuses change nothing; a good one, markup included, is kept as text.
  EXPECT_EQ(reached(app, "after-bad-titles")["value"][0]["title"], title);
  EXPECT_EQ(reached(app, "renamed")["value"][0]["title"], "Weekly sync 周会 <b>");
  expect_screenshot(display, app, "recordings");

  // Cancelling the confirmation keeps the recording; confirming removes it and its files.
  EXPECT_EQ(reached(app, "dialog-after-cancel"), json::Value::array());
  EXPECT_EQ(reached(app, "after-cancel")["value"].size(), 1u);
  EXPECT_EQ(reached(app, "after-delete")["value"], json::Value::array());
  EXPECT_FALSE(fs::exists(app.data_dir() / "recordings" / id));
  expect_screenshot(display, app, "recordings-empty");
  expect_no_page_error(app);
}

TEST(NotesScreen, SeededNotesSearchAsYouTypeAndOpenANote) {
  Display display;
  SessionBus bus;
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.config = driver_config(R"(
    {"wait":{"role":"navigation"},"timeoutMs":60000},
    {"click":{"role":"link","name":"Notes"}},
    {"wait":{"text":"Sign in to see your notes"}},
    {"invoke":"offline_open_user","args":{"userId":"u1"}},
    {"invoke":"cache_upsert","args":{"items":[
      {"kind":"note","id":"n1","title":"Quarterly budget review","payload":null},
      {"kind":"note","id":"n2","title":"周会纪要","payload":null},
      {"kind":"note","id":"n3","title":"Hiring plan","payload":null},
      {"kind":"folder","id":"f1","title":"Budget folder","payload":null}]}},
    {"invoke":"cache_set_body","args":{"kind":"note","id":"n3","body":"the kangaroo numbers for <i>next</i> year"}},
    {"click":{"role":"link","name":"Record"}},
    {"click":{"role":"link","name":"Notes"}},
    {"wait":{"role":"button","contains":"Hiring plan"}},
    {"inspect":"listed","role":"button","within":{"role":"list","name":"Notes"}},
    {"keystrokes":{"role":"textbox","name":"Search notes","text":"kangaroo"},
     "until":{"role":"list","name":"Search results","busy":false},"as":"typed"},
    {"inspect":"kangaroo","role":"button","within":{"role":"list","name":"Search results"}},
    {"type":{"role":"textbox","name":"Search notes","text":"budget"}},
    {"wait":{"role":"list","name":"Search results","busy":false}},
    {"inspect":"budget","role":"button","within":{"role":"list","name":"Search results"}},
    {"type":{"role":"textbox","name":"Search notes","text":"周会"}},
    {"wait":{"role":"list","name":"Search results","busy":false}},
    {"inspect":"cjk","role":"button","within":{"role":"list","name":"Search results"}},
    {"type":{"role":"textbox","name":"Search notes","text":"zzqx"}},
    {"wait":{"text":"No note mentions “zzqx”."}},
    {"type":{"role":"textbox","name":"Search notes","text":"kangaroo"}},
    {"click":{"role":"button","contains":"Hiring plan"}},
    {"wait":{"text":"the kangaroo numbers for <i>next</i> year"}},
    {"report":"opened"},
    )" + hold_for_shot("notes"));
  AppProcess app(kWebApp, options);

  auto listed = names_of(reached(app, "listed"));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Hiring plan", "Quarterly budget review", "周会纪要"}));
  auto typed = reached(app, "typed")["ms"];
  EXPECT_EQ(typed.size(), 8u) << "every keystroke's results were painted";
  // Only notes are results: the folder of the same word is not one.
  expect_titles(reached(app, "kangaroo"), {"Hiring plan"});
  expect_titles(reached(app, "budget"), {"Quarterly budget review"});
  expect_titles(reached(app, "cjk"), {"周会纪要"});
  auto opened = reached(app, "opened");
  EXPECT_EQ(opened["path"], "/notes/n3");
  expect_screenshot(display, app, "notes");
  expect_no_page_error(app);
}

TEST(SettingsScreen, ChangedSettingsAreStillThereAfterARestart) {
  Display display;
  SessionBus bus;
  const std::string open_settings = R"(
    {"wait":{"role":"navigation"},"timeoutMs":60000},
    {"click":{"role":"link","name":"Settings"}},
    {"wait":{"role":"checkbox","name":"Closing the window keeps Ostrel running in the tray","disabled":false}},
    {"sleep":500})";
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.config = driver_config(open_settings + R"(,
    {"inspect":"first-tray","role":"checkbox","name":"Closing the window keeps Ostrel running in the tray"},
    {"click":{"role":"checkbox","name":"Closing the window keeps Ostrel running in the tray"}},
    {"type":{"role":"combobox","name":"Recording widget","text":"never"}},
    {"sleep":1000},
    {"invoke":"settings_get","args":{"key":"app.close-to-tray"},"as":"stored-tray"},
    {"report":"changed"})");
  AppProcess app(kWebApp, options);
  auto first = reached(app, "first-tray");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["checked"], true);
  EXPECT_EQ(reached(app, "stored-tray")["value"], false);
  reached(app, "changed");
  expect_no_page_error(app);

  app.start_again(driver_config(open_settings + R"(,
    {"inspect":"again-tray","role":"checkbox","name":"Closing the window keeps Ostrel running in the tray"},
    {"inspect":"again-widget","role":"combobox","name":"Recording widget"},
    )" + hold_for_shot("settings")));
  auto tray = reached(app, "again-tray");
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0]["checked"], false);
  auto widget = reached(app, "again-widget");
  ASSERT_EQ(widget.size(), 1u);
  EXPECT_EQ(widget[0]["value"], "never");
  expect_screenshot(display, app, "settings");
  expect_no_page_error(app);
}

}  // namespace
}  // namespace ostrel::e2e
