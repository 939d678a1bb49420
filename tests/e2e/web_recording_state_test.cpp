// The user keeps hold of a running recording in the real client: the Record screen shows
// it again after other screens and after a reload of the main window, and the floating
// widget, in its own small window, shows it whether its page loaded before or during the
// recording, with every control inside the window. A window that joins a paused
// recording shows its active time; a stop made in one window shows the recording saved
// in the others; the saved recording's player shows its length at once. A right click
// offers no reload.
#include "harness.hpp"
#include "screen_shots.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kWebApp = OSTREL_E2E_WEB_APP;

// The test driver's member of e2e_config: each value a JSON list of steps, as text.
AppOptions driver_options(Display& display, SessionBus& bus, const std::map<std::string, std::string>& lists) {
  json::Value web = json::Value::object();
  for (const auto& [name, steps] : lists) web[name] = json::parse_strict("[" + steps + "]").value();
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  if (const char* pulse = std::getenv("PULSE_SERVER")) options.env["PULSE_SERVER"] = pulse;
  options.config = json::Value{{"web", web}}.dump();
  return options;
}

// The steps that start a microphone recording on the Record screen, the widget's policy
// set first.
std::string start_mic_recording(const std::string& widget_policy) {
  return R"(
    {"wait":{"role":"radio","name":"Microphone","disabled":false},"timeoutMs":60000},
    {"invoke":"widget_set_policy","args":{"policy":")" +
         widget_policy + R"("}},
    {"click":{"role":"radio","name":"Microphone"}},
    {"click":{"role":"button","name":"Start recording"}},
    {"wait":{"role":"meter","name":"Microphone","valueAbove":0},"timeoutMs":20000},)";
}

std::string text_of(const json::Value& report) {
  return report.is_object() && report.contains("texts") ? report["texts"][0].get<std::string>() : std::string();
}

// Every "mm:ss" in a text, in seconds.
std::vector<int> times_in(const std::string& text) {
  std::vector<int> seconds;
  const std::regex time(R"((\d\d):(\d\d))");
  for (auto m = std::sregex_iterator(text.begin(), text.end(), time); m != std::sregex_iterator(); ++m)
    seconds.push_back(std::stoi((*m)[1]) * 60 + std::stoi((*m)[2]));
  return seconds;
}

// The first "mm:ss" in the page's text, in seconds; -1 without one.
int shown_seconds(const json::Value& report) {
  const auto times = times_in(text_of(report));
  return times.empty() ? -1 : times.front();
}

// The widget's X window: of the windows titled "Ostrel", one narrower than the main
// window and larger than the tray's 16 x 16 fallback.
std::optional<std::string> widget_window_id(const Display& display) {
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  auto found = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Ostrel$"}, env, 5s);
  std::istringstream ids(found.value_or(""));
  for (std::string id; std::getline(ids, id);) {
    auto info = run_tool({"xwininfo", "-id", id}, env, 5s).value_or("");
    auto at = info.find("Width: ");
    if (at == std::string::npos) continue;
    const int width = std::atoi(info.c_str() + at + 7);
    if (width > 16 && width < 400) return id;
  }
  return std::nullopt;
}

// Every control of a "controls" report lies inside the window it reports.
void expect_inside(const json::Value& report, double width, double height) {
  ASSERT_TRUE(report.is_object()) << report.dump();
  EXPECT_EQ(report["width"].get<double>(), width) << report.dump();
  EXPECT_EQ(report["height"].get<double>(), height) << report.dump();
  ASSERT_FALSE(report["controls"].empty()) << report.dump();
  for (const auto& c : report["controls"]) {
    EXPECT_GE(c["x"].get<double>(), 0) << c.dump();
    EXPECT_GE(c["y"].get<double>(), 0) << c.dump();
    EXPECT_LE(c["x"].get<double>() + c["width"].get<double>(), width) << c.dump();
    EXPECT_LE(c["y"].get<double>() + c["height"].get<double>(), height) << c.dump();
  }
}

std::vector<std::string> control_names(const json::Value& report) {
  std::vector<std::string> names;
  for (const auto& c : report["controls"]) names.push_back(c["name"].get<std::string>());
  return names;
}

void expect_widget_screenshot(const Display& display, const AppProcess& app, const std::string& name) {
  reached(app, "shot-" + name);
  auto window = widget_window_id(display);
  ASSERT_TRUE(window) << name;
  auto shot = screenshot(display, fs::path(OSTREL_E2E_ARTIFACTS) / ("widget-" + name + ".png"), *window);
  ASSERT_TRUE(shot) << name;
  EXPECT_GT(shot->deviation, 0.02) << name;
}

TEST(RecordingAcrossScreens, RecordShowsTheRunningRecordingAfterOtherScreensAndAfterAReload) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  Display display;
  SessionBus bus;
  AppProcess app(kWebApp, driver_options(display, bus,
                                         {{"steps", start_mic_recording("never") + R"(
    {"sleep":1200},
    {"click":{"role":"link","name":"Recordings"}},
    {"wait":{"role":"heading","name":"Recordings"}},
    {"click":{"role":"link","name":"Settings"}},
    {"wait":{"role":"heading","name":"Settings"}},
    {"click":{"role":"link","name":"Record"}},
    {"wait":{"role":"button","name":"Stop and save","disabled":false}},
    {"report":"back"},
    {"sleep":2100},
    {"wait":{"role":"meter","name":"Microphone","valueAbove":0},"timeoutMs":20000},
    {"report":"back-later"},
    {"reload":true})"},
                                          {"reloadSteps", R"(
    {"wait":{"role":"button","name":"Stop and save","disabled":false},"timeoutMs":60000},
    {"sleep":1100},
    {"report":"reloaded"},
    )" + hold_for_shot("record-reloaded") + R"(,
    {"click":{"role":"button","name":"Stop and save"}},
    {"wait":{"role":"status","contains":"Saved"},"timeoutMs":60000},
    {"invoke":"recordings_list","as":"listed"})"}}));

  auto back = reached(app, "back");
  EXPECT_NE(text_of(back).find("Recording"), std::string::npos) << back.dump();
  EXPECT_EQ(text_of(back).find("Ready to record"), std::string::npos) << back.dump();
  const int at_back = shown_seconds(back);
  EXPECT_GE(at_back, 1) << back.dump();
  const int later = shown_seconds(reached(app, "back-later"));
  EXPECT_GE(later, at_back + 1) << "the time stands still";

  // The reloaded page joins the recording with its time counted from the recording's start.
  auto reloaded = reached(app, "reloaded", 90s);
  EXPECT_EQ(reloaded["path"], "/") << reloaded.dump();
  EXPECT_GE(shown_seconds(reloaded), later) << reloaded.dump();
  expect_screenshot(display, app, "record-reloaded");

  auto listed = reached(app, "listed", 90s)["value"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["status"], "ready");
  EXPECT_GT(listed[0]["durationMs"].get<std::int64_t>(), (later + 1) * 1000) << listed.dump();
  EXPECT_FALSE(app.wait_for_report("page-error", 0ms)) << app.log_text();
}

TEST(WidgetWindow, ShowsTheRecordingWhetherItLoadedBeforeOrDuringItAndItsControlsStayInside) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  Display display;
  SessionBus bus;
  AppProcess app(kWebApp, driver_options(display, bus,
                                         {{"steps", start_mic_recording("always") + R"(
    {"wait":{"role":"button","name":"Start recording"},"timeoutMs":120000},
    {"awaitReport":"widget-idle","timeoutMs":120000},
    {"wait":{"role":"status","contains":"Saved"},"timeoutMs":60000},
    {"invoke":"recordings_list","as":"after-widget-stop"},
    {"click":{"role":"button","name":"Start recording"}},
    {"wait":{"role":"meter","name":"Microphone","valueAbove":0},"timeoutMs":20000},
    {"invoke":"shell_dispatch","args":{"action":"start_recording"}},
    {"sleep":1500},
    {"invoke":"recordings_list","as":"after-start-action"},
    {"awaitReport":"widget-second-controls","timeoutMs":150000},
    {"gone":{"role":"status","contains":"Saved"},"timeoutMs":60000},
    {"click":{"role":"button","name":"Stop and save"}},
    {"wait":{"role":"status","contains":"Saved"},"timeoutMs":60000},
    {"invoke":"recordings_list","as":"final"})"},
                                          {"widgetSteps", R"(
    {"wait":{"role":"button","name":"Stop and save","disabled":false},"timeoutMs":60000},
    {"report":"widget-joined"},
    {"controls":"widget-expanded"},
    )" + hold_for_shot("widget-expanded") + R"(,
    {"click":{"role":"button","name":"Pause"}},
    {"wait":{"role":"button","name":"Resume","disabled":false},"timeoutMs":20000},
    {"click":{"role":"button","name":"Resume"}},
    {"wait":{"role":"button","name":"Pause","disabled":false},"timeoutMs":20000},
    {"click":{"role":"button","name":"Less"}},
    {"wait":{"role":"button","contains":"More"}},
    {"sleep":500},
    {"controls":"widget-collapsed"},
    )" + hold_for_shot("widget-collapsed") + R"(,
    {"click":{"role":"button","contains":"More"}},
    {"wait":{"role":"button","name":"Stop and save","disabled":false}},
    {"sleep":500},
    {"click":{"role":"button","name":"Stop and save"}},
    {"gone":{"role":"button","name":"Stop and save"},"timeoutMs":60000},
    {"report":"widget-idle"},
    {"wait":{"role":"button","name":"Stop and save","disabled":false},"timeoutMs":120000},
    {"report":"widget-second"},
    {"controls":"widget-second-controls"})"}}));

  // Created by the recording's own state event, the widget still shows that recording.
  auto joined = reached(app, "widget-joined");
  EXPECT_EQ(joined["path"], "/widget");
  EXPECT_NE(text_of(joined).find("Recording"), std::string::npos) << joined.dump();
  EXPECT_EQ(text_of(joined).find("Start"), std::string::npos) << joined.dump();
  auto expanded = reached(app, "widget-expanded");
  expect_inside(expanded, 360, 64);
  EXPECT_EQ(control_names(expanded), (std::vector<std::string>{"Pause", "Stop and save", "Open Ostrel", "Less"}));
  expect_widget_screenshot(display, app, "widget-expanded");
  auto collapsed = reached(app, "widget-collapsed");
  expect_inside(collapsed, 56, 56);
  expect_widget_screenshot(display, app, "widget-collapsed");

  // The widget's Stop stopped the recording and started none.
  auto stopped = reached(app, "after-widget-stop", 150s)["value"];
  ASSERT_EQ(stopped.size(), 1u) << stopped.dump();
  EXPECT_EQ(stopped[0]["status"], "ready");

  // The page loaded before this recording follows it too; the shell's start while it runs
  // leaves it running and starts nothing else.
  auto second = reached(app, "widget-second", 150s);
  EXPECT_NE(text_of(second).find("Recording"), std::string::npos) << second.dump();
  expect_inside(reached(app, "widget-second-controls"), 360, 64);
  auto during = reached(app, "after-start-action")["value"];
  ASSERT_EQ(during.size(), 2u) << during.dump();
  auto final_list = reached(app, "final", 90s)["value"];
  ASSERT_EQ(final_list.size(), 2u) << final_list.dump();
  for (const auto& r : final_list) EXPECT_EQ(r["status"], "ready") << r.dump();
  EXPECT_FALSE(app.wait_for_report("page-error", 0ms)) << app.log_text();
}

TEST(PausedRecording, WindowsThatJoinWhilePausedShowItsActiveTimeAndTheSavedOneItsLength) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  Display display;
  SessionBus bus;
  // Paused after about two seconds, the recording stands paused for several more while
  // the main window reloads and then the widget opens; the widget resumes it, the main
  // window's Record screen stops it and its player is opened at once.
  AppProcess app(kWebApp, driver_options(display, bus,
                                         {{"steps", start_mic_recording("never") + R"(
    {"sleep":2200},
    {"click":{"role":"button","name":"Pause"}},
    {"wait":{"role":"button","name":"Resume","disabled":false},"timeoutMs":20000},
    {"report":"paused"},
    {"sleep":3000},
    {"reload":true})"},
                                          {"reloadSteps", R"(
    {"wait":{"role":"button","name":"Resume","disabled":false},"timeoutMs":60000},
    {"sleep":1000},
    {"report":"reloaded"},
    {"invoke":"widget_set_policy","args":{"policy":"always"}},
    {"wait":{"role":"button","name":"Pause","disabled":false},"timeoutMs":60000},
    {"sleep":1500},)" + stop_and_open_saved() + R"(
    {"wait":{"role":"group","name":"Play the recording"}},
    {"report":"player"},
    )" + hold_for_shot("player")},
                                          {"widgetSteps", R"(
    {"wait":{"role":"button","name":"Resume","disabled":false},"timeoutMs":60000},
    {"sleep":1000},
    {"report":"widget-joined"},
    {"click":{"role":"button","name":"Resume"}},
    {"wait":{"role":"button","name":"Pause","disabled":false},"timeoutMs":20000},
    {"wait":{"role":"button","name":"Start recording"},"timeoutMs":60000},
    {"report":"widget-after-stop"})"}}));

  const int paused = shown_seconds(reached(app, "paused"));
  EXPECT_GE(paused, 2);
  // Neither the reload nor the window opened later counts the paused seconds.
  auto reloaded = reached(app, "reloaded", 90s);
  EXPECT_NE(text_of(reloaded).find("Paused"), std::string::npos) << reloaded.dump();
  EXPECT_EQ(shown_seconds(reloaded), paused) << reloaded.dump();
  auto joined = reached(app, "widget-joined", 90s);
  EXPECT_EQ(joined["path"], "/widget");
  EXPECT_EQ(shown_seconds(joined), paused) << joined.dump();

  // The stop on the Record screen leaves the widget idle.
  auto after = reached(app, "widget-after-stop", 90s);
  EXPECT_NE(text_of(after).find("Ready to record"), std::string::npos) << after.dump();

  // The saved recording lasts its active time, which its player shows before the file is read.
  auto listed = reached(app, "listed", 90s)["value"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const auto duration_s = static_cast<int>(listed[0]["durationMs"].get<std::int64_t>() / 1000);
  EXPECT_GT(duration_s, paused) << listed.dump();
  // The player's position and length are the page's last two times.
  auto times = times_in(text_of(reached(app, "player", 90s)));
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(std::vector<int>(times.end() - 2, times.end()), (std::vector<int>{0, duration_s}));
  expect_screenshot(display, app, "player");
  EXPECT_FALSE(app.wait_for_report("page-error", 0ms)) << app.log_text();
}

TEST(RecordingStoppedElsewhere, TheMainWindowShowsItSavedOnTheRecordScreenAndInItsList) {
  auto pulse = audio::testing::sine_mic_server();
  ASSERT_TRUE(pulse) << pulse.error();
  Display display;
  SessionBus bus;
  // The widget's page stops the recording with the command itself, as a Record screen
  // does: no "recording://finished" follows, only the idle state.
  AppProcess app(kWebApp, driver_options(display, bus,
                                         {{"steps", start_mic_recording("always") + R"(
    {"click":{"role":"link","name":"Recordings"}},
    {"wait":{"role":"button","contains":" · "},"timeoutMs":20000},
    {"report":"list-during","texts":{"role":"button","contains":" · "}},
    {"gone":{"role":"button","contains":"recording"},"timeoutMs":60000},
    {"report":"list-after","texts":{"role":"button","contains":" · "}},
    {"click":{"role":"link","name":"Record"}},
    {"wait":{"role":"status","contains":"Saved"},"timeoutMs":20000},
    {"report":"record-after"})"},
                                          {"widgetSteps", R"(
    {"wait":{"role":"button","name":"Stop and save","disabled":false},"timeoutMs":60000},
    {"sleep":2500},
    {"invoke":"recording_stop","args":{"id":"{recording}"},"as":"stopped"},
    {"wait":{"role":"button","name":"Start recording"},"timeoutMs":20000},
    {"report":"widget-after-stop"})"}}));

  auto during = reached(app, "list-during");
  ASSERT_EQ(during["texts"].size(), 1u) << during.dump();
  EXPECT_NE(during["texts"][0].get<std::string>().find("recording"), std::string::npos) << during.dump();
  auto stopped = reached(app, "stopped", 90s);
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  const auto& saved = stopped["value"];
  EXPECT_EQ(saved["status"], "ready") << stopped.dump();
  EXPECT_NE(text_of(reached(app, "widget-after-stop")).find("Ready to record"), std::string::npos);

  auto list = reached(app, "list-after", 90s);
  ASSERT_EQ(list["texts"].size(), 1u) << list.dump();
  const auto row = list["texts"][0].get<std::string>();
  EXPECT_NE(row.find(saved["title"].get<std::string>()), std::string::npos) << list.dump();
  auto record = reached(app, "record-after", 90s);
  EXPECT_NE(text_of(record).find("Saved “" + saved["title"].get<std::string>() + "”"), std::string::npos)
      << record.dump();
  EXPECT_NE(text_of(record).find("Ready to record"), std::string::npos) << record.dump();
  EXPECT_FALSE(app.wait_for_report("page-error", 0ms)) << app.log_text();
}

// The visible X windows of the client: a context menu adds one.
std::size_t visible_windows(const AppProcess& app, const std::map<std::string, std::string>& env) {
  auto found = run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid())}, env, 5s);
  std::istringstream ids(found.value_or(""));
  std::size_t count = 0;
  for (std::string id; std::getline(ids, id);) ++count;
  return count;
}

// Right-clicks at a point of the main window given in CSS pixels; whether a menu opened.
bool menu_opens_at(const AppProcess& app, const std::map<std::string, std::string>& env, int x, int y) {
  const auto before = visible_windows(app, env);
  auto main = main_window_id(env);
  if (!main) return false;
  run_tool({"xdotool", "mousemove", "--window", *main, "--sync", std::to_string(x), std::to_string(y), "click", "3"},
           env);
  const bool opened = eventually([&] { return visible_windows(app, env) > before; }, 3s);
  if (opened) run_tool({"xdotool", "key", "Escape"}, env);
  EXPECT_TRUE(eventually([&] { return visible_windows(app, env) == before; }, 10s)) << "the menu stays";
  return opened;
}

TEST(MainWindowInput, NoReloadOnARightClickAndThePaletteTakesTheUnlockCodeFromTheKeyboard) {
  Display display;
  SessionBus bus;
  AppProcess app(kWebApp, driver_options(display, bus, {{"steps", R"(
    {"wait":{"role":"radio","name":"Microphone","disabled":false},"timeoutMs":60000},
    {"rect":"start-rect","role":"button","name":"Start recording"},
    {"wait":{"role":"dialog","name":"Commands"},"timeoutMs":60000},
    {"rect":"palette-field","role":"combobox","name":"Commands"},
    {"wait":{"role":"option","name":"Unlock the developer tools"},"timeoutMs":60000},
    {"key":"Enter"},
    {"wait":{"role":"alert","contains":"unlock code"},"timeoutMs":20000},
    {"report":"unlock-refused","texts":{"role":"alert"}})"}}));
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  auto start = reached(app, "start-rect");
  ASSERT_TRUE(start.is_object());
  auto main = main_window_id(env);
  ASSERT_TRUE(main);
  ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", *main}, env));

  // A right click beside the page's controls offers nothing: no Back, no Reload.
  const int below = static_cast<int>(start["y"].get<double>() + start["height"].get<double>() + 40);
  EXPECT_FALSE(menu_opens_at(app, env, static_cast<int>(start["x"].get<double>()) + 4, below));

  ASSERT_TRUE(run_tool({"xdotool", "key", "ctrl+k"}, env));
  auto field = reached(app, "palette-field");
  ASSERT_TRUE(field.is_object());
  // In a text field the editing items remain.
  EXPECT_TRUE(menu_opens_at(app, env, static_cast<int>(field["x"].get<double>() + 20),
                            static_cast<int>(field["y"].get<double>() + field["height"].get<double>() / 2)));

  ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "40", "alpha:ostrel:1234"}, env, 20s));
  // The build has no unlock code: the native gate refused the typed one.
  auto refused = reached(app, "unlock-refused");
  ASSERT_EQ(refused["texts"].size(), 1u) << refused.dump();
  EXPECT_EQ(refused["texts"][0], "That unlock code is not right.");
  EXPECT_FALSE(app.wait_for_report("page-error", 0ms)) << app.log_text();
}

}  // namespace
}  // namespace ostrel::e2e
