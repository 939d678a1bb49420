// The desktop shell through the real client: its commands' input checks, global
// shortcuts grabbed on a real X server, notifications seen on a private session bus,
// and the main window's close and bounds under openbox.
#include "harness.hpp"
#include "script_run.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/store/store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

constexpr const char* kStorePath = "data/app.ostrel.client/ostrel.db";
constexpr const char* kDefaultPair = R"({"toggleRecording":"CommandOrControl+Shift+R","togglePause":"CommandOrControl+Shift+P"})";

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// A store file holding these settings (key to JSON text), as a client would find it.
std::string store_with(const std::map<std::string, std::string>& settings) {
  TempDir dir;
  {
    auto store = store::Store::open(dir.path() / "ostrel.db");
    if (!store) throw std::runtime_error(store.error().message());
    for (const auto& [key, value] : settings)
      if (!(*store)->set_setting_text(key, value)) throw std::runtime_error("cannot store " + key);
  }
  return file_text(dir.path() / "ostrel.db");
}

std::optional<json::Value> stored_setting(const AppProcess& app, const std::string& key) {
  auto store = store::Store::open(app.data_dir() / "ostrel.db");
  if (!store) return std::nullopt;
  auto text = (*store)->get_setting_text(key);
  if (!text || !*text) return std::nullopt;
  return json::parse_strict(**text).value_or(json::Value());
}

std::map<std::string, std::string> x_env(const Display& display) { return {{"DISPLAY", display.name()}}; }

std::string first_line(const std::optional<std::string>& text) {
  return text ? text->substr(0, text->find('\n')) : std::string();
}

// The client's windows are both titled "Ostrel": tell them by their size.
struct Windows {
  const Display& display;
  std::map<std::string, std::string> env{{"DISPLAY", display.name()}};

  std::string info(const std::string& id) const { return run_tool({"xwininfo", "-id", id}, env).value_or(""); }
  std::string props(const std::string& id) const { return run_tool({"xprop", "-id", id}, env).value_or(""); }
  std::vector<std::string> all() const {
    std::vector<std::string> ids;
    std::istringstream lines(run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Ostrel$"}, env).value_or(""));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) ids.push_back(line);
    return ids;
  }
  std::string main() const {
    for (const auto& id : all())
      if (props(id).find("_NET_WM_STATE_ABOVE") == std::string::npos && info(id).find("Width: 360\n") == std::string::npos)
        return id;
    return {};
  }
  std::string widget() const {
    for (const auto& id : all())
      if (props(id).find("WM_HINTS") != std::string::npos && props(id).find("input or input focus: False") != std::string::npos)
        return id;
    return {};
  }
  bool mapped(const std::string& id) const { return info(id).find("IsViewable") != std::string::npos; }
  bool tool(std::vector<std::string> argv) const { return run_tool(argv, env).has_value(); }
};

// A default microphone that plays a tone, and the client pointed at that server.
bool with_talking_microphone(const audio::testing::PulseServer& server, AppOptions& options) {
  if (!server.add_sine_source("sinemic", 440) || !server.pactl({"set-default-source", "sinemic"})) return false;
  options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  return true;
}

TEST(ShellCommands, BadInputGetsTheFrameworksTextAndChangesNothing) {
  struct Bad {
    const char* command;
    json::Value args;
    const char* text;
  } bad[] = {
      {"widget_set_policy", {{"policy", "Auto"}},
       "invalid args `policy` for command `widget_set_policy`: unknown variant `Auto`, expected one of `auto`, "
       "`always` or `never`"},
      {"widget_set_collapsed", {{"collapsed", "true"}},
       "invalid args `collapsed` for command `widget_set_collapsed`: invalid type: string \"true\", expected a boolean"},
      {"shell_log", {{"message", "x"}},
       "invalid args `level` for command `shell_log`: command shell_log missing required key level"},
      {"shortcuts_set", {{"config", {{"toggleRecording", nullptr}}}},
       "invalid args `config` for command `shortcuts_set`: field `toggleRecording`: invalid type: null, expected a string"},
      {"shortcuts_set", {{"config", json::Value::array({"Ctrl+A", "Ctrl+B", "Ctrl+C"})}},
       "invalid args `config` for command `shortcuts_set`: invalid length 3, expected ShortcutConfig with 2 elements"},
  };
  json::Value steps = json::Value::array();
  for (std::size_t i = 0; i < std::size(bad); ++i)
    steps.push_back(script_step("bad-" + std::to_string(i), bad[i].command, bad[i].args));
  steps.push_back(script_step("hyphen", "shell_dispatch", {{"action", "toggle-recording"}}));
  steps.push_back(script_step("policy", "settings_get", {{"key", "widget.policy"}}));
  steps.push_back(script_step("collapsed", "settings_get", {{"key", "widget.collapsed"}}));
  steps.push_back(script_step("pair", "shortcuts_get"));
  steps.push_back(script_step("warn", "shell_log", {{"level", "WARN"}, {"message", std::string(600, 'w')}}));
  steps.push_back(script_step("error", "shell_log", {{"level", "error"}, {"message", "broken"}}));
  ScriptRun run;
  run.start(steps, json::Value::array({"recording://error", "recording://state"}));
  for (std::size_t i = 0; i < std::size(bad); ++i)
    EXPECT_EQ(run.error("bad-" + std::to_string(i)), json::Value(bad[i].text)) << bad[i].command;
  EXPECT_EQ(run.error("hyphen"), (json::Value{{"code", "shell.bad_action"}, {"message", "未知的动作"}}));
  EXPECT_TRUE(run.report("policy")["value"].is_null());
  EXPECT_TRUE(run.report("collapsed")["value"].is_null());
  EXPECT_EQ(run.report("pair")["value"], json::parse_strict(kDefaultPair).value());
  const std::string log = run.app->log_text();
  EXPECT_NE(log.find("[frontend][INFO] " + std::string(500, 'w') + "\n"), std::string::npos);
  EXPECT_NE(log.find("[frontend][ERROR] broken\n"), std::string::npos);
  // The misspelt action started nothing.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(run.app->log_text().find("E2E event:recording://"), std::string::npos);
}

// Every start fails here (no sound server), so each toggle shows as one
// "recording://error" and one "Couldn't record" notification.
TEST(ShellShortcuts, EachPhysicalPressTogglesOnceAndARefusedGrabKeepsTheOldPair) {
  SessionBus bus;
  ScriptRun run;
  TempDir temp;
  NotifyMonitor notes(bus, temp.path() / "notify.txt");
  Child dunst({"dunst"}, {{"DISPLAY", run.display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
              temp.path() / "dunst.txt");
  Child holder({OSTREL_E2E_GRAB_KEY}, x_env(run.display), temp.path() / "grab.txt");
  ASSERT_TRUE(eventually([&] { return file_text(temp.path() / "grab.txt").find("grabbed") != std::string::npos; }, 10s));

  AppOptions options;
  options.bus = &bus;
  options.env["PULSE_SERVER"] = "unix:" + (temp.path() / "no-pulse").string();
  run.start(json::Value::array({
                script_step("conflict", "shortcuts_set", {{"config", {{"togglePause", "Ctrl+Alt+P"}}}}),
                script_step("kept", "shortcuts_get"),
            }),
            json::Value::array({"recording://error"}), std::move(options));
  const json::Value conflict = run.report("conflict")["value"];
  ASSERT_EQ(conflict.size(), 1u) << conflict.dump();
  EXPECT_EQ(conflict[0]["action"], "togglePause");
  EXPECT_EQ(conflict[0]["accelerator"], "Ctrl+Alt+P");
  EXPECT_EQ(conflict[0]["code"], "register_failed");
  EXPECT_EQ(run.report("kept")["value"], json::parse_strict(kDefaultPair).value());
  EXPECT_FALSE(stored_setting(*run.app, "shortcuts.config"));

  const auto env = x_env(run.display);
  auto errors = [&] { return occurrences(run.app->log_text(), "E2E event:recording://error "); };
  ASSERT_TRUE(run_tool({"xdotool", "key", "ctrl+shift+r"}, env));
  ASSERT_TRUE(eventually([&] { return errors() == 1; }, 20s)) << run.app->log_text();

  // Held for 1.2 s, the key repeats; it counts once.
  ASSERT_TRUE(run_tool({"xdotool", "keydown", "ctrl+shift+r"}, env));
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(run_tool({"xdotool", "keyup", "ctrl+shift+r"}, env));
  ASSERT_TRUE(eventually([&] { return errors() == 2; }, 20s));

  ASSERT_TRUE(run_tool({"xdotool", "key", "Num_Lock"}, env));
  ASSERT_TRUE(run_tool({"xdotool", "key", "ctrl+shift+r"}, env));
  ASSERT_TRUE(eventually([&] { return errors() == 3; }, 20s));
  ASSERT_TRUE(run_tool({"xdotool", "key", "Num_Lock"}, env));

  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(errors(), 3u);
  EXPECT_TRUE(eventually([&] { return notes.count("Couldn't record") == 3; }, 10s)) << notes.count("Couldn't record");
}

TEST(ShellShortcuts, WaylandRefusesRegistrationWithOurText) {
  ScriptRun run;
  AppOptions options;
  options.env["WAYLAND_DISPLAY"] = "wayland-none";
  run.start(json::Value::array({script_step("set", "shortcuts_set", {{"config", json::Value::object()}})}),
            json::Value::array(), std::move(options));
  const json::Value set = run.report("set")["value"];
  ASSERT_EQ(set.size(), 2u) << set.dump();
  for (const auto& error : set) {
    EXPECT_EQ(error["code"], "register_failed");
    EXPECT_EQ(error["message"], "Wayland 会话不支持全局快捷键");
  }
}

TEST(ShellWindow, ClosingTheIdleMainWindowWithoutATrayExitsZero) {
  Display display;
  AppOptions options;
  options.display = &display;
  AppProcess app(kE2eApp, std::move(options));
  ASSERT_TRUE(app.wait_for_report("ready"));
  ASSERT_TRUE(run_tool({"wmctrl", "-c", "Ostrel"}, x_env(display)));
  EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(ShellWindow, BoundsAreRestoredAndFollowTheNormalWindowsMovesAndResizes) {
  Display display;
  AppOptions options;
  options.display = &display;
  options.files[kStorePath] = store_with({{"window.main.bounds", R"({"x":200,"y":150,"w":1000,"h":660})"}});
  AppProcess app(kE2eApp, std::move(options));
  ASSERT_TRUE(app.wait_for_report("ready"));
  const auto env = x_env(display);
  auto main = main_window_id(env);
  ASSERT_TRUE(main);
  auto info = run_tool({"xwininfo", "-id", *main}, env);
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Width: 1000\n"), std::string::npos) << *info;
  EXPECT_NE(info->find("Height: 660\n"), std::string::npos) << *info;
  EXPECT_NE(info->find("Absolute upper-left X:  200\n"), std::string::npos) << *info;

  const std::string id = Windows{display}.main();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(run_tool({"xdotool", "windowsize", id, "1100", "700"}, env));
  ASSERT_TRUE(run_tool({"xdotool", "windowmove", id, "300", "220"}, env));
  auto stored = [&] { return stored_setting(app, "window.main.bounds").value_or(json::Value()); };
  const json::Value moved{{"h", 700}, {"w", 1100}, {"x", 300}, {"y", 220}};
  ASSERT_TRUE(eventually([&] { return stored() == moved; }, 10s)) << stored().dump();
  const json::Value kept = stored();

  // Maximised: not remembered (the configured minimum size keeps the window from ever
  // being too small to remember).
  ASSERT_TRUE(run_tool({"wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"}, env));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(stored(), kept);
  // The maximised state is remembered apart, for the next start.
  EXPECT_TRUE(eventually([&] {
    return file_text(app.data_dir() / ".window-state.json").find(R"("main":{"maximized":true)") != std::string::npos;
  }, 5s)) << file_text(app.data_dir() / ".window-state.json");
}

// A real recording under a private sound server, started and stopped with the global
// shortcut while the main window is minimised.
TEST(ShellWidget, ShowsForARecordingYieldsToMainAndFlashesTheSavedState) {
  auto server = audio::testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  AppOptions options;
  ASSERT_TRUE(with_talking_microphone(*server, options));
  ScriptRun run;
  run.start(json::Value::array(), json::Value::array({"widget://saved", "recording://finished"}), std::move(options));
  Windows x{run.display};
  const std::string main = x.main();
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(x.tool({"xdotool", "windowminimize", "--sync", main}));
  ASSERT_TRUE(x.tool({"xdotool", "key", "ctrl+shift+r"}));

  std::string widget;
  ASSERT_TRUE(eventually([&] { return !(widget = x.widget()).empty() && x.mapped(widget); }, 30s)) << run.app->log_text();
  const std::string props = x.props(widget);
  // Openbox shows "sticky" as the desktop "all".
  for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                            "_NET_WM_DESKTOP(CARDINAL) = 4294967295"})
    EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
  EXPECT_NE(props.find("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"), std::string::npos) << props;
  EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;
  // 24 px from the bottom-right corner of the harness's 1600 x 1200 screen.
  EXPECT_TRUE(eventually([&] {
    const std::string info = x.info(widget);
    return info.find("Width: 360\n") != std::string::npos && info.find("Height: 64\n") != std::string::npos &&
           info.find("Absolute upper-left X:  1216\n") != std::string::npos &&
           info.find("Absolute upper-left Y:  1112\n") != std::string::npos;
  }, 10s)) << x.info(widget);

  // Under "auto" it yields to the main window in front, and comes back when main goes.
  ASSERT_TRUE(x.tool({"xdotool", "windowactivate", "--sync", main}));
  EXPECT_TRUE(eventually([&] { return !x.mapped(widget); }, 10s));
  ASSERT_TRUE(x.tool({"xdotool", "windowminimize", "--sync", main}));
  EXPECT_TRUE(eventually([&] { return x.mapped(widget); }, 10s));

  // A stop from outside the main window: the widget alone gets "widget://saved" and goes
  // about 3.55 s later.
  ASSERT_TRUE(x.tool({"xdotool", "key", "ctrl+shift+r"}));
  auto finished = run.app->wait_for_report("event:recording://finished", 60s);
  ASSERT_TRUE(finished) << run.app->log_text();
  auto saved = run.app->wait_for_report("widget-event:widget://saved", 10s);
  ASSERT_TRUE(saved) << run.app->log_text();
  EXPECT_EQ((*saved)["recordingId"], (*finished)["id"]);
  EXPECT_EQ((*saved)["title"], (*finished)["title"]);
  EXPECT_TRUE(x.mapped(widget));
  EXPECT_TRUE(eventually([&] { return !x.mapped(widget); }, 10s));
  EXPECT_EQ(run.app->log_text().find("E2E event:widget://saved"), std::string::npos);
}

TEST(ShellQuit, WithoutATrayARecordingAsksFirstAndAConfirmedQuitSavesIt) {
  auto server = audio::testing::PulseServer::start();
  ASSERT_TRUE(server) << server.error();
  AppOptions options;
  ASSERT_TRUE(with_talking_microphone(*server, options));
  ScriptRun run;
  run.start(json::Value::array(), json::Value::array({"recording://state"}), std::move(options));
  Windows x{run.display};
  const std::string main = x.main();
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(x.tool({"xdotool", "key", "ctrl+shift+r"}));
  ASSERT_TRUE(run.app->wait_for_log(R"("state":"recording")", 30s)) << run.app->log_text();

  auto dialog = [&] { return first_line(run_tool({"xdotool", "search", "--name", "^Quit Ostrel\\?$"}, x.env)); };
  ASSERT_TRUE(x.tool({"wmctrl", "-i", "-c", main}));
  std::string asked;
  ASSERT_TRUE(eventually([&] { return !(asked = dialog()).empty(); }, 10s));
  // A second request brings the same dialog forward instead of opening another.
  ASSERT_TRUE(x.tool({"wmctrl", "-i", "-c", main}));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(occurrences(run_tool({"xdotool", "search", "--name", "^Quit Ostrel\\?$"}, x.env).value_or(""), "\n"), 1u);

  ASSERT_TRUE(x.tool({"xdotool", "windowactivate", "--sync", asked}));
  ASSERT_TRUE(x.tool({"xdotool", "key", "Escape"}));
  ASSERT_TRUE(eventually([&] { return dialog().empty(); }, 10s));
  EXPECT_FALSE(run.app->wait_exit(1s));

  ASSERT_TRUE(x.tool({"wmctrl", "-i", "-c", main}));
  ASSERT_TRUE(eventually([&] { return !(asked = dialog()).empty(); }, 10s));
  ASSERT_TRUE(x.tool({"xdotool", "windowactivate", "--sync", asked}));
  ASSERT_TRUE(x.tool({"xdotool", "key", "Tab", "Return"}));
  EXPECT_EQ(run.app->wait_exit(60s), 0);
  auto store = store::Store::open(run.app->data_dir() / "ostrel.db");
  ASSERT_TRUE(store);
  auto recordings = (*store)->list_recordings();
  ASSERT_TRUE(recordings && recordings->size() == 1u);
  EXPECT_EQ(store::status_text(recordings->front().status), "ready");
}

}  // namespace
}  // namespace ostrel::e2e
