// The desktop shell through the real client: its commands' input checks, global
// shortcuts grabbed on a real X server, notifications seen on a private session bus,
// and the main window's close and bounds under openbox.
#include "harness.hpp"
#include "script_run.hpp"
#include "shell_store.hpp"
#include "tray_peer.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

// The pair in force when nothing has been stored. Tests parse it before comparing, so its spacing
// has no effect on them.
constexpr const char* kDefaultPair =
    R"({"toggleRecording":"CommandOrControl+Shift+R","togglePause":"CommandOrControl+Shift+P"})";

// A file that does not exist yet reads as an empty string, since nothing can be copied from a
// stream that failed to open. Polls rely on this to look for text before another process has
// created the file.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts matches that do not overlap, as the search resumes after the whole needle: "aa" is found
// once in "aaa". The needle must not be empty, or the search would find the same place for ever.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::map<std::string, std::string> x_env(const Display& display) { return {{"DISPLAY", display.name()}}; }

// Text without a newline is returned whole, as substr then runs to the end. No text gives an empty
// string, so a tool that failed and a search that found nothing look alike to the callers.
std::string first_line(const std::optional<std::string>& text) {
  return text ? text->substr(0, text->find('\n')) : std::string();
}

// A window's absolute top-left corner and size, as xwininfo gives them.
struct Geometry {
  // The default of -1 is also what geometry() gives for a label it cannot find, so a window that
  // could not be read compares unequal to a real place and size.
  int x = -1, y = -1, w = -1, h = -1;
  bool operator==(const Geometry&) const = default;
  // Prints in the usual X form, such as 360x64+1216+1112, so that a failed comparison shows
  // readable numbers.
  friend std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.w << "x" << g.h << "+" << g.x << "+" << g.y;
  }
};

Geometry geometry(const std::string& info) {
  // Takes the number after the first place the label occurs. atoi skips the spaces that xwininfo
  // puts before the number and stops at the line's end, so "Width: 360" gives 360.
  auto number = [&](std::string_view label) {
    const auto at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
  };
  return {number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"), number("Height:")};
}

// The client's windows are both titled "Ostrel": tell them by their size.
struct Windows {
  // Held by reference, so the display must outlive this object. It must also stay declared before
  // `env`, whose initializer reads the display's name.
  const Display& display;
  std::map<std::string, std::string> env{{"DISPLAY", display.name()}};

  // A window that has gone or an id that is wrong gives empty text here, so the searches built on
  // it report "not found" instead of failing the test by themselves.
  std::string info(const std::string& id) const { return run_tool({"xwininfo", "-id", id}, env).value_or(""); }
  std::string props(const std::string& id) const { return run_tool({"xprop", "-id", id}, env).value_or(""); }
  std::vector<std::string> all() const {
    std::vector<std::string> ids;
    // The anchored pattern keeps out the dialog titled "Quit Ostrel?". Because of --onlyvisible, a
    // minimised or hidden window is not listed, so a test has to keep the id it found while the
    // window was up.
    std::istringstream lines(run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Ostrel$"}, env).value_or(""));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) ids.push_back(line);
    return ids;
  }
  std::string main() const {
    // Skips a window that is kept above the others or is 360 pixels wide. The two tests complement
    // each other: a collapsed widget is 56 wide and is told by its state, an expanded one also by
    // its width.
    for (const auto& id : all())
      if (props(id).find("_NET_WM_STATE_ABOVE") == std::string::npos &&
          info(id).find("Width: 360\n") == std::string::npos)
        return id;
    return {};
  }
  std::string widget() const {
    // Goes by the hint that the window takes no keyboard focus, not by size, so the widget is
    // found both expanded and collapsed. The result is empty while it is hidden, which is why
    // callers poll.
    for (const auto& id : all())
      if (props(id).find("WM_HINTS") != std::string::npos &&
          props(id).find("input or input focus: False") != std::string::npos)
        return id;
    return {};
  }
  // "IsViewable" is the map state xwininfo gives for a window that is mapped along with its
  // parents. A failed lookup counts as not mapped.
  bool mapped(const std::string& id) const { return info(id).find("IsViewable") != std::string::npos; }
  Geometry where(const std::string& id) const { return geometry(info(id)); }
  bool tool(std::vector<std::string> argv) const { return run_tool(argv, env).has_value(); }
};

// A default microphone that plays a tone, and the client pointed at that server.
bool with_talking_microphone(const audio::testing::PulseServer& server, AppOptions& options) {
  // The source has to exist before it can be made the default, and the short circuit keeps that
  // order: a failure of the first call skips the second.
  if (!server.add_sine_source("sinemic", 440) || !server.pactl({"set-default-source", "sinemic"})) return false;
  // Read from the test process's own environment, so the variable must already be set there when
  // this runs; the callers start the server first.
  options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  return true;
}

TEST(ShellCommands, BadInputGetsTheFrameworksTextAndChangesNothing) {
  // Each case breaks one thing: the case of a variant's name, a string for a boolean, a missing
  // key, null for a string, and three elements where two fit. The whole error text is compared, so
  // a change of wording fails the test.
  struct Bad {
    const char* command;
    json::Value args;
    const char* text;
  } bad[] = {
      {"widget_set_policy",
       {{"policy", "Auto"}},
       "invalid args `policy` for command `widget_set_policy`: unknown variant `Auto`, expected one of `auto`, "
       "`always` or `never`"},
      {"widget_set_collapsed",
       {{"collapsed", "true"}},
       "invalid args `collapsed` for command `widget_set_collapsed`: invalid type: string \"true\", expected a boolean"},
      {"shell_log",
       {{"message", "x"}},
       "invalid args `level` for command `shell_log`: command shell_log missing required key level"},
      {"shortcuts_set",
       {{"config", {{"toggleRecording", nullptr}}}},
       "invalid args `config` for command `shortcuts_set`: field `toggleRecording`: invalid type: null, expected a string"},
      {"shortcuts_set",
       {{"config", json::Value::array({"Ctrl+A", "Ctrl+B", "Ctrl+C"})}},
       "invalid args `config` for command `shortcuts_set`: invalid length 3, expected ShortcutConfig with 2 elements"},
  };
  json::Value steps = json::Value::array();
  for (std::size_t i = 0; i < std::size(bad); ++i)
    steps.push_back(script_step("bad-" + std::to_string(i), bad[i].command, bad[i].args));
  // Here the argument has the right type and passes the decoding, and the command itself refuses
  // the value. The error is therefore an object with a code and a message, unlike the plain
  // strings above.
  steps.push_back(script_step("hyphen", "shell_dispatch", {{"action", "toggle-recording"}}));
  // These reads come after the bad calls in the same script. A refused value that had been stored
  // all the same would show here as something other than null, or as a changed shortcut pair.
  steps.push_back(script_step("policy", "settings_get", {{"key", "widget.policy"}}));
  steps.push_back(script_step("collapsed", "settings_get", {{"key", "widget.collapsed"}}));
  steps.push_back(script_step("pair", "shortcuts_get"));
  // A level in capitals is not recognised and is logged as INFO, and the message is cut from 600
  // characters to 500. The expected line ends right after the 500th "w", so a message left uncut
  // would not match.
  steps.push_back(script_step("warn", "shell_log", {{"level", "WARN"}, {"message", std::string(600, 'w')}}));
  steps.push_back(script_step("error", "shell_log", {{"level", "error"}, {"message", "broken"}}));
  ScriptRun run;
  // Listening to these events is what makes the check at the end meaningful: had the refused
  // action started a recording, the page would have logged one of them.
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
  // Objects are destroyed in the reverse of this order, so the monitor and the child processes go
  // before the folder they write to, and before the display and the bus they are connected to.
  SessionBus bus;
  ScriptRun run;
  TempDir temp;
  NotifyMonitor notes(bus, temp.path / "notify.txt");
  Child dunst({"dunst"}, {{"DISPLAY", run.display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
              temp.path / "dunst.txt");
  // X lets one client hold a given key grab, and this one must hold it before the client starts.
  // Without the wait for "grabbed", the client could win the combination and no conflict would be
  // reported.
  Child holder({OSTREL_E2E_GRAB_KEY}, x_env(run.display), temp.path / "grab.txt");
  ASSERT_TRUE(eventually([&] { return file_text(temp.path / "grab.txt").find("grabbed") != std::string::npos; }, 10s));

  AppOptions options;
  options.bus = &bus;
  // A socket path in the test's own folder at which nothing listens, so the client's connection to
  // the sound server fails.
  options.env["PULSE_SERVER"] = "unix:" + (temp.path / "no-pulse").string();
  run.start(json::Value::array({
                script_step("conflict", "shortcuts_set", {{"config", {{"togglePause", "Ctrl+Alt+P"}}}}),
                script_step("kept", "shortcuts_get"),
            }),
            json::Value::array({"recording://error"}), std::move(options));
  // A refused grab is part of the command's value, with one entry for the shortcut that failed,
  // and not a command error. `toggleRecording` is left out of the config and adds no entry.
  const json::Value conflict = run.report("conflict")["value"];
  ASSERT_EQ(conflict.size(), 1u) << conflict.dump();
  EXPECT_EQ(conflict[0]["action"], "togglePause");
  EXPECT_EQ(conflict[0]["accelerator"], "Ctrl+Alt+P");
  EXPECT_EQ(conflict[0]["code"], "register_failed");
  EXPECT_EQ(run.report("kept")["value"], json::parse_strict(kDefaultPair).value());
  // Nothing was written either: the refused pair would otherwise come back from the store at the
  // next start.
  EXPECT_FALSE(stored_setting(*run.app, "shortcuts.config"));

  const auto env = x_env(run.display);
  // The space at the end of the needle ends the event's name, so an event with a longer name
  // starting the same way would not be counted.
  auto errors = [&] { return occurrences(run.app->log_text(), "E2E event:recording://error "); };
  ASSERT_TRUE(run_tool({"xdotool", "key", "ctrl+shift+r"}, env));
  ASSERT_TRUE(eventually([&] { return errors() == 1; }, 20s)) << run.app->log_text();

  // Held for 1.2 s, the key repeats; it counts once.
  ASSERT_TRUE(run_tool({"xdotool", "keydown", "ctrl+shift+r"}, env));
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(run_tool({"xdotool", "keyup", "ctrl+shift+r"}, env));
  ASSERT_TRUE(eventually([&] { return errors() == 2; }, 20s));

  // Num Lock counts as a modifier in X, and a passive grab fires on an exact set of modifiers. A
  // grab made for Ctrl and Shift alone would miss this press, so the test covers it and then
  // switches the lock off again.
  ASSERT_TRUE(run_tool({"xdotool", "key", "Num_Lock"}, env));
  ASSERT_TRUE(run_tool({"xdotool", "key", "ctrl+shift+r"}, env));
  ASSERT_TRUE(eventually([&] { return errors() == 3; }, 20s));
  ASSERT_TRUE(run_tool({"xdotool", "key", "Num_Lock"}, env));

  // The polls above stop as soon as the count is right, and would miss an extra toggle that came
  // later. After this pause the total must still be three: the plain press, the held one and the
  // one under Num Lock.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(errors(), 3u);
  EXPECT_TRUE(eventually([&] { return notes.count("Couldn't record") == 3; }, 10s)) << notes.count("Couldn't record");
}

// A notification as a notification server gets it: the application's icon, by the
// name the package installs it under, and its desktop entry.
TEST(ShellNotify, ANotificationCarriesTheApplicationsIconAndDesktopEntry) {
  SessionBus bus;
  ScriptRun run;
  TempDir temp;
  NotifyMonitor notes(bus, temp.path / "notify.txt");
  std::filesystem::create_directories(temp.path / "icons");
  // The icon is copied under the installed name into a folder that only this dunst is told about,
  // so finding it by that name cannot depend on icons installed on the machine.
  std::filesystem::copy_file(std::filesystem::path(OSTREL_E2E_ICONS) / "48x48.png",
                             temp.path / "icons" / "app.ostrel.client.png");
  ASSERT_TRUE(
      fs::write_atomic(temp.path / "dunstrc", "[global]\nicon_path = " + (temp.path / "icons").string() + "\n"));
  // PATH is passed on because dunstctl is itself a script that runs other programs.
  const std::map<std::string, std::string> bus_env{
      {"DISPLAY", run.display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"PATH", std::getenv("PATH")}};
  Child dunst({"dunst", "-config", (temp.path / "dunstrc").string()}, bus_env, temp.path / "dunst.txt");
  // An answer from dunstctl shows that dunst is up on the private bus. The client must not send
  // its notification before that.
  ASSERT_TRUE(eventually([&] { return run_tool({"dunstctl", "is-paused"}, bus_env).has_value(); }, 20s));

  AppOptions options;
  options.bus = &bus;
  options.env["PULSE_SERVER"] = "unix:" + (temp.path / "no-pulse").string();
  run.start(json::Value::array({script_step("start", "shell_dispatch", {{"action", "start_recording"}})}),
            json::Value::array(), std::move(options));
  ASSERT_TRUE(eventually([&] { return notes.count("Couldn't record") == 1; }, 20s)) << notes.text();
  const std::string call = notes.text();
  // Matches the first arguments of the Notify call in their order: application name, id of the
  // notification to replace, icon and summary. The 0 means that it replaces none.
  EXPECT_TRUE(std::regex_search(
      call, std::regex(R"(string "Ostrel"\s+uint32 0\s+string "app\.ostrel\.client"\s+string "Couldn't record")")))
      << call;
  EXPECT_TRUE(std::regex_search(call, std::regex(R"(string "desktop-entry"\s+variant\s+string "app\.ostrel\.client")")))
      << call;
  // Closed, a notification goes into the server's history, with the icon it found.
  std::string seen;
  EXPECT_TRUE(eventually(
      [&] {
        // Closing is repeated in each round, since the first call may come before dunst has the
        // notification on show. The path in the history ends in the file's name, which shows that
        // dunst resolved the icon's name to the copied file.
        run_tool({"dunstctl", "close-all"}, bus_env);
        seen = run_tool({"dunstctl", "history"}, bus_env).value_or("");
        return std::regex_search(
            seen, std::regex(R"("icon_path" : \{\s+"type" : "s",\s+"data" : "[^"]*/app\.ostrel\.client\.png")"));
      },
      10s))
      << seen;
}

TEST(ShellShortcuts, WaylandRefusesRegistrationWithOurText) {
  ScriptRun run;
  AppOptions options;
  // Setting the variable is enough to make the session look like Wayland; the test starts no
  // compositor.
  options.env["WAYLAND_DISPLAY"] = "wayland-none";
  run.start(json::Value::array({script_step("set", "shortcuts_set", {{"config", json::Value::object()}})}),
            json::Value::array(), std::move(options));
  const json::Value set = run.report("set")["value"];
  // The config is empty, yet there are two entries: both shortcuts are refused, including those
  // that the caller did not name.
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
  // wmctrl asks the window to close, as its close button would, and does not kill the process. The
  // exit status below is thus the client's own.
  ASSERT_TRUE(run_tool({"wmctrl", "-c", "Ostrel"}, x_env(display)));
  EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(ShellWindow, BoundsAreRestoredAndFollowTheNormalWindowsMovesAndResizes) {
  Display display;
  AppOptions options;
  options.display = &display;
  // The bounds are in the store before the client starts, so the window has to take them from
  // there when it is first placed.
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
  // The spaces are xwininfo's own, two after this label and one after the width and height, and
  // the pattern has to match them exactly.
  EXPECT_NE(info->find("Absolute upper-left X:  200\n"), std::string::npos) << *info;

  const std::string id = Windows{display}.main();
  ASSERT_FALSE(id.empty());
  // The resize and the move are two requests, so the client may store a state between them. The
  // poll below waits for the final bounds, 1100x700 at 300,220, and passes over earlier ones.
  ASSERT_TRUE(run_tool({"xdotool", "windowsize", id, "1100", "700"}, env));
  ASSERT_TRUE(run_tool({"xdotool", "windowmove", id, "300", "220"}, env));
  // A setting that is missing or not yet written becomes JSON null, so the comparison is false and
  // the failure message can still print it.
  auto stored = [&] { return stored_setting(app, "window.main.bounds").value_or(json::Value()); };
  const json::Value moved{{"h", 700}, {"w", 1100}, {"x", 300}, {"y", 220}};
  ASSERT_TRUE(eventually([&] { return stored() == moved; }, 10s)) << stored().dump();
  const json::Value kept = stored();

  // Maximised: not remembered (the configured minimum size keeps the window from ever
  // being too small to remember).
  ASSERT_TRUE(run_tool({"wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"}, env));
  // A write that must not happen cannot be waited for. The pause gives the client time to store
  // the maximised bounds by mistake before they are compared with the copy taken earlier.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(stored(), kept);
  // The maximised state is remembered apart, for the next start.
  EXPECT_TRUE(eventually(
      [&] {
        // This is a match on the text, so it needs the file written without spaces and with
        // `maximized` as the first key of `main`.
        return file_text(app.data_dir() / ".window-state.json").find(R"("main":{"maximized":true)") !=
               std::string::npos;
      },
      5s))
      << file_text(app.data_dir() / ".window-state.json");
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
  // Under the default policy the widget gives way to a main window in front, so main is minimised
  // before the recording starts. --sync waits until that has happened.
  ASSERT_TRUE(x.tool({"xdotool", "windowminimize", "--sync", main}));
  ASSERT_TRUE(x.tool({"xdotool", "key", "ctrl+shift+r"}));

  std::string widget;
  // The id is kept in `widget` for the rest of the test, because the lookup lists visible windows
  // and could not find the widget again while it is hidden.
  ASSERT_TRUE(eventually([&] { return !(widget = x.widget()).empty() && x.mapped(widget); }, 30s))
      << run.app->log_text();
  const std::string props = x.props(widget);
  // Openbox shows "sticky" as the desktop "all".
  for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                            "_NET_WM_DESKTOP(CARDINAL) = 4294967295"})
    EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
  // Four zeros mean that the window manager put no title bar or border around the widget.
  EXPECT_NE(props.find("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0"), std::string::npos) << props;
  EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;
  // 24 px from the bottom-right corner of the harness's 1600 x 1200 screen.
  EXPECT_TRUE(eventually(
      [&] {
        // The screen less the widget less the margin: 1600 - 360 - 24 = 1216 across and 1200 - 64
        // - 24 = 1112 down.
        const std::string info = x.info(widget);
        return info.find("Width: 360\n") != std::string::npos && info.find("Height: 64\n") != std::string::npos &&
               info.find("Absolute upper-left X:  1216\n") != std::string::npos &&
               info.find("Absolute upper-left Y:  1112\n") != std::string::npos;
      },
      10s))
      << x.info(widget);

  // Under "auto" it yields to the main window in front, and comes back when main goes:
  // each time on every workspace and above the others again, which a window manager
  // forgets when a window is hidden.
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("hide and show " + std::to_string(cycle + 1));
    ASSERT_TRUE(x.tool({"xdotool", "windowactivate", "--sync", main}));
    EXPECT_TRUE(eventually([&] { return !x.mapped(widget); }, 10s));
    ASSERT_TRUE(x.tool({"xdotool", "windowminimize", "--sync", main}));
    EXPECT_TRUE(eventually([&] { return x.mapped(widget); }, 10s));
    // Polled apart from the mapping, as the window manager may set these properties a moment after
    // the window is shown.
    EXPECT_TRUE(eventually(
        [&] {
          const std::string now = x.props(widget);
          return now.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos &&
                 now.find("_NET_WM_STATE_ABOVE") != std::string::npos;
        },
        10s))
        << x.props(widget);
  }

  // A stop from outside the main window: the widget alone gets "widget://saved" and goes
  // about 3.55 s later.
  ASSERT_TRUE(x.tool({"xdotool", "key", "ctrl+shift+r"}));
  auto finished = run.app->wait_for_report("event:recording://finished", 60s);
  ASSERT_TRUE(finished) << run.app->log_text();
  auto saved = run.app->wait_for_report("widget-event:widget://saved", 10s);
  ASSERT_TRUE(saved) << run.app->log_text();
  // The widget's event must name the same recording as the page's, by its id and its title.
  EXPECT_EQ((*saved)["recordingId"], (*finished)["id"]);
  EXPECT_EQ((*saved)["title"], (*finished)["title"]);
  // Checked right after the event, while the flash is still on; the next line then allows up to 10
  // s for it to end.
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
  // The widget stays up beside the main window, where it could cover the dialog.
  run.start(json::Value::array({script_step("always", "widget_set_policy", {{"policy", "always"}})}),
            json::Value::array({"recording://state"}), std::move(options));
  Windows x{run.display};
  const std::string main = x.main();
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(x.tool({"xdotool", "key", "ctrl+shift+r"}));
  ASSERT_TRUE(run.app->wait_for_log(R"("state":"recording")", 30s)) << run.app->log_text();
  std::string widget;
  ASSERT_TRUE(eventually([&] { return !(widget = x.widget()).empty() && x.mapped(widget); }, 30s))
      << run.app->log_text();

  // Gives the id of the dialog, or an empty string when there is none, so the same call serves to
  // wait for its opening and for its closing.
  auto dialog = [&] { return first_line(run_tool({"xdotool", "search", "--name", "^Quit Ostrel\\?$"}, x.env)); };
  // With -i the window is named by its id. The title would not do, since the widget has the same
  // one.
  ASSERT_TRUE(x.tool({"wmctrl", "-i", "-c", main}));
  std::string asked;
  ASSERT_TRUE(eventually([&] { return !(asked = dialog()).empty(); }, 10s));
  // Over the main window, without blocking the other windows, and clear of the widget.
  const std::string transient_for = "WM_TRANSIENT_FOR(WINDOW): window id # " + fmt::format("{:#x}", std::stoul(main));
  EXPECT_TRUE(eventually([&] { return x.props(asked).find(transient_for) != std::string::npos; }, 10s))
      << x.props(asked);
  EXPECT_EQ(x.props(asked).find("_NET_WM_STATE_MODAL"), std::string::npos) << x.props(asked);
  ASSERT_TRUE(x.mapped(widget));
  const Geometry over = x.where(asked), floating = x.where(widget);
  // Two rectangles are apart when one ends at or before the start of the other, across or down. A
  // dialog of 400x200 at 600,500 ends at 1000, left of a widget that starts at 1216, and so
  // passes.
  EXPECT_TRUE(over.x + over.w <= floating.x || floating.x + floating.w <= over.x || over.y + over.h <= floating.y ||
              floating.y + floating.h <= over.y)
      << "dialog " << over << ", widget " << floating;
  // A second request brings the same dialog forward instead of opening another.
  ASSERT_TRUE(x.tool({"wmctrl", "-i", "-c", main}));
  std::this_thread::sleep_for(500ms);
  // xdotool ends each id with a newline, so the number of newlines is the number of dialogs.
  EXPECT_EQ(occurrences(run_tool({"xdotool", "search", "--name", "^Quit Ostrel\\?$"}, x.env).value_or(""), "\n"), 1u);

  // xdotool sends keys to the focused window, so the dialog is activated first; Escape could
  // otherwise go to another window.
  ASSERT_TRUE(x.tool({"xdotool", "windowactivate", "--sync", asked}));
  ASSERT_TRUE(x.tool({"xdotool", "key", "Escape"}));
  ASSERT_TRUE(eventually([&] { return dialog().empty(); }, 10s));
  // Escape dismisses the question and nothing more: the client must still be running a second
  // later.
  EXPECT_FALSE(run.app->wait_exit(1s));

  ASSERT_TRUE(x.tool({"wmctrl", "-i", "-c", main}));
  ASSERT_TRUE(eventually([&] { return !(asked = dialog()).empty(); }, 10s));
  ASSERT_TRUE(x.tool({"xdotool", "windowactivate", "--sync", asked}));
  // Tab leaves the button that has the focus at first, and Return presses the next one, which
  // quits. A change in the order of the dialog's buttons would break this step.
  ASSERT_TRUE(x.tool({"xdotool", "key", "Tab", "Return"}));
  EXPECT_EQ(run.app->wait_exit(60s), 0);
  // The store is read after the client has exited. One recording with the status "ready" shows
  // that the quit waited until the recording was saved.
  auto store = store::Store::open(run.app->data_dir() / "ostrel.db");
  ASSERT_TRUE(store);
  auto recordings = (*store)->list_recordings();
  ASSERT_TRUE(recordings && recordings->size() == 1u);
  EXPECT_EQ(store::status_text(recordings->front().status), "ready");
}

// The tray's quit, asked during a recording by a user on another workspace than the
// main window's, with the widget moved to where the dialog opens: the dialog comes up
// on the user's workspace, focused and above the widget. A stop from the tray closes
// it when nothing else is in progress, and leaves it asking about the upload when one
// is; asked again from a third workspace, the same dialog comes there.
TEST(ShellQuit, TheQuestionMeetsTheUserAndFollowsTheRecording) {
  for (const bool uploading : {false, true}) {
    SCOPED_TRACE(uploading ? "with an upload in progress" : "with nothing else in progress");
    auto server = audio::testing::PulseServer::start();
    ASSERT_TRUE(server) << server.error();
    Display display;
    SessionBus bus;
    // Made before the client, so that a tray is there when the client starts.
    TrayPeer peer(display, bus, true);
    AppOptions options;
    ASSERT_TRUE(with_talking_microphone(*server, options));
    options.display = &display;
    options.bus = &bus;
    options.config = R"({"mode":"script","steps":[],"listen":["recording://state","recording://finished"]})";
    // An ASSERT in this lambda leaves the lambda alone: the failure is recorded, but the test goes
    // on with the store as far as it was filled.
    options.files[kStorePath] = store_file([&](store::Store& s) {
      // A widget of 360x64 at this position covers 640 to 1000 across and 560 to 624 down, and so
      // the middle of the 1600 x 1200 screen, 800,600, where the dialog opens.
      ASSERT_TRUE(s.set_setting_text("widget.position", "[640,560]"));
      ASSERT_TRUE(s.set_setting_text("widget.policy", R"("always")"));
      if (!uploading) return;
      // The order follows the life of a recording: the row is inserted, made ready, queued and
      // then marked as uploading. The later calls all refer to "r1", which must exist by then.
      ASSERT_TRUE(s.insert_recording_for({"r1", "Weekly", "mic", 1, "/nowhere/r1"}, std::nullopt));
      ASSERT_TRUE(s.set_status("r1", store::RecordingStatus::Ready, std::nullopt));
      ASSERT_TRUE(s.enqueue_upload("r1", 1));
      store::UploadUpdate update;
      update.state = store::UploadState::Uploading;
      update.progress = 0.5;
      update.now = 2;
      ASSERT_TRUE(s.update_upload("r1", update));
    });
    AppProcess app(kE2eApp, options);
    ASSERT_TRUE(app.wait_for_report("done")) << app.log_text();
    ASSERT_TRUE(peer.wait_for_item()) << app.log_text() << peer.describe();
    Windows x{display};
    const auto root = [&](const char* property) { return run_tool({"xprop", "-root", property}, x.env).value_or(""); };
    // Workspaces count from 0, so 2 is the third. wmctrl returns once it has made its request,
    // hence the poll of the root window; the newline in the pattern keeps 2 from matching 20.
    const auto on_workspace = [&](int n) {
      return x.tool({"wmctrl", "-s", std::to_string(n)}) &&
             eventually(
                 [&] {
                   return root("_NET_CURRENT_DESKTOP").find("= " + std::to_string(n) + "\n") != std::string::npos;
                 },
                 10s);
    };
    // The test goes as far as workspace 3, so there must be four of them before the first switch.
    ASSERT_TRUE(x.tool({"wmctrl", "-n", "4"}));
    ASSERT_TRUE(eventually([&] { return root("_NET_NUMBER_OF_DESKTOPS").find("= 4\n") != std::string::npos; }, 10s));
    std::string main;
    // Main has to be up on the first workspace before the user leaves it, so that the dialog later
    // has a choice between main's workspace and the user's.
    ASSERT_TRUE(eventually([&] { return !(main = x.main()).empty(); }, 30s));

    ASSERT_TRUE(peer.click("Start recording"));
    ASSERT_TRUE(app.wait_for_log(R"("state":"recording")", 30s)) << app.log_text();
    ASSERT_TRUE(on_workspace(2));
    std::string widget;
    ASSERT_TRUE(eventually([&] { return !(widget = x.widget()).empty() && x.mapped(widget); }, 30s)) << app.log_text();

    // Returns the whole list, as the test needs both the first id and the number of dialogs.
    auto dialogs = [&] { return run_tool({"xdotool", "search", "--name", "^Quit Ostrel\\?$"}, x.env).value_or(""); };
    ASSERT_TRUE(peer.click("Quit"));
    std::string asked;
    ASSERT_TRUE(eventually([&] { return !(asked = first_line(dialogs())).empty() && x.mapped(asked); }, 10s))
        << app.log_text();
    // All the conditions are read again in each round, since workspace, focus and stacking settle
    // separately. The stacking list runs from the bottom window to the top one, so an id found
    // later in its text belongs to a higher window.
    const auto in_front_on = [&](int workspace) {
      return eventually(
          [&] {
            const std::string stacking = root("_NET_CLIENT_LIST_STACKING");
            const auto id = [](const std::string& w) { return fmt::format("{:#x}", std::stoul(w)); };
            const auto dialog_at = stacking.find(id(asked)), widget_at = stacking.find(id(widget));
            return x.mapped(asked) &&
                   x.props(asked).find("_NET_WM_DESKTOP(CARDINAL) = " + std::to_string(workspace) + "\n") !=
                       std::string::npos &&
                   first_line(run_tool({"xdotool", "getactivewindow"}, x.env)) == asked &&
                   dialog_at != std::string::npos && widget_at != std::string::npos && dialog_at > widget_at;
          },
          10s);
    };
    EXPECT_TRUE(in_front_on(2)) << x.props(asked) << root("_NET_CLIENT_LIST_STACKING");
    const Geometry over = x.where(asked), floating = x.where(widget);
    // The reverse of the check in the test before: here the two must overlap. If they did not, the
    // dialog's being above the widget would show nothing.
    EXPECT_FALSE(over.x + over.w <= floating.x || floating.x + floating.w <= over.x || over.y + over.h <= floating.y ||
                 floating.y + floating.h <= over.y)
        << "the widget was not where it could cover the dialog: dialog " << over << ", widget " << floating;
    EXPECT_TRUE(screenshot(display, std::filesystem::path(OSTREL_E2E_ARTIFACTS) /
                                        (std::string("quit-asked") + (uploading ? "-uploading" : "") + ".png")));

    ASSERT_TRUE(peer.click("Stop recording"));
    ASSERT_TRUE(app.wait_for_report("event:recording://finished", 60s)) << app.log_text();
    if (!uploading) {
      // With no upload the question has lost its reason and closes by itself. That is not taken as
      // a yes: the client must still run.
      EXPECT_TRUE(eventually([&] { return dialogs().empty(); }, 10s)) << "the question no longer applied";
      EXPECT_FALSE(app.wait_exit(1s));
      continue;
    }
    // The dialog must stay, so the test gives it time to close by mistake before looking.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(x.mapped(asked)) << "the upload still holds the quit";
    EXPECT_TRUE(screenshot(display, std::filesystem::path(OSTREL_E2E_ARTIFACTS) / "quit-after-stop-uploading.png"));
    // The dialog is still open on workspace 2 when Quit is clicked from workspace 3. It has to
    // move there, and the count below shows that no second one was opened.
    ASSERT_TRUE(on_workspace(3));
    ASSERT_TRUE(peer.click("Quit"));
    EXPECT_TRUE(in_front_on(3)) << x.props(asked);
    EXPECT_EQ(occurrences(dialogs(), "\n"), 1u);
    // No activation is needed before this key, as the check above found the dialog to be the
    // active window.
    ASSERT_TRUE(x.tool({"xdotool", "key", "Escape"}));
    EXPECT_TRUE(eventually([&] { return dialogs().empty(); }, 10s));
    EXPECT_FALSE(app.wait_exit(1s));
  }
}

// The remembered maximised or full-screen state of the main window comes back at the
// next start; whatever the file holds, the window is shown.
TEST(ShellWindow, AtStartTheRememberedStateComesBackButNeverHidden) {
  struct Case {
    const char* name;
    const char* file;
    // An empty list stands for an ordinary window, and the test then checks that it is neither
    // maximised nor full screen.
    std::vector<std::string> states;  // of _NET_WM_STATE
  } cases[] = {
      {"maximised",
       R"({"main":{"maximized":true,"fullscreen":false}})",
       {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}},
      {"full screen", R"({"main":{"maximized":false,"fullscreen":true}})", {"_NET_WM_STATE_FULLSCREEN"}},
      {"hidden and minimised",
       R"({"main":{"maximized":true,"visible":false,"minimized":true}})",
       {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}},
      {"the widget's", R"({"widget":{"fullscreen":true},"main":{"maximized":false,"fullscreen":false}})", {}},
      {"unreadable", R"({"main":)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Display display;
    AppOptions options;
    options.display = &display;
    options.files["data/app.ostrel.client/.window-state.json"] = c.file;
    AppProcess app(kE2eApp, std::move(options));
    ASSERT_TRUE(app.wait_for_report("ready")) << app.log_text();
    Windows x{display};
    std::string main;
    // Whatever the file says, the window must come up. The lookup lists visible windows only, so a
    // main window left hidden fails here.
    ASSERT_TRUE(eventually([&] { return !(main = x.main()).empty() && x.mapped(main); }, 10s));
    auto state = [&] {
      const std::string props = x.props(main);
      // Cuts out the one line of this property, so the searches below see its atoms and no other
      // text of xprop. A window without the property gives an empty string.
      const auto at = props.find("_NET_WM_STATE(ATOM)");
      return at == std::string::npos ? std::string() : props.substr(at, props.find('\n', at) - at);
    };
    EXPECT_TRUE(eventually(
        [&] {
          const std::string now = state();
          // With no states expected this is true at once, so for those cases the real check is the
          // one after the pause.
          return std::all_of(c.states.begin(), c.states.end(),
                             [&](const std::string& s) { return now.find(s) != std::string::npos; });
        },
        10s))
        << state();
    // A state applied late, such as a wrong hiding or maximising, gets time to show. The checks
    // that follow then use this single reading.
    std::this_thread::sleep_for(500ms);
    const std::string now = state();
    EXPECT_EQ(now.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << now;
    if (c.states.empty()) {
      // The first name is cut short on purpose: it matches both the vertical and the horizontal
      // state.
      for (const char* unwanted : {"_NET_WM_STATE_MAXIMIZED", "_NET_WM_STATE_FULLSCREEN"})
        EXPECT_EQ(now.find(unwanted), std::string::npos) << now;
    }
    EXPECT_TRUE(x.mapped(main));
  }
}

// The log folder goes to the folder handler registered in the private XDG folders;
// with none registered the command fails and says so.
TEST(ShellLogs, OpenLogsStartsTheFolderHandlerOrFailsWithoutOne) {
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "a handler" : "no handler");
    TempDir handler;
    const auto script = handler.path / "open-folder";
    const auto called = handler.path / "called.txt";
    // The script writes each argument on its own line. A path is streamed in quotes, which the
    // shell reads as one word, and the temporary stream closes at the end of the statement, so the
    // script is complete before it can be run.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << called << "\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    AppOptions options;
    if (registered) {
      // Two files are needed: the entry that declares the handler and its command, and the list
      // that makes it the default for folders.
      options.files["data/applications/ostrel-test-folders.desktop"] =
          "[Desktop Entry]\nType=Application\nName=Folders\nExec=" + script.string() +
          " %u\nMimeType=inode/directory;\n";
      options.files["config/mimeapps.list"] = "[Default Applications]\ninode/directory=ostrel-test-folders.desktop\n";
    }
    ScriptRun run;
    run.start(json::Value::array({script_step("open", "shell_open_logs")}), json::Value::array(), std::move(options));
    const json::Value open = run.report("open");
    if (registered) {
      EXPECT_EQ(open, (json::Value{{"ok", true}, {"value", nullptr}}));
      // GIO hands a local folder over as its path.
      const std::string folder = (run.app->data_dir() / "logs").string() + "\n";
      // Polled because the command can report success before the script has written its file.
      // Comparing the whole text also shows that the handler got exactly one argument.
      EXPECT_TRUE(eventually([&] { return file_text(called) == folder; }, 10s)) << file_text(called);
    } else {
      EXPECT_EQ(open["error"]["code"], "shell.open_failed") << open.dump();
      EXPECT_TRUE(open["error"]["message"].is_string() && !open["error"]["message"].get<std::string>().empty());
      // The script exists in this round too but is registered nowhere, so a missing output file
      // shows that it was not started.
      EXPECT_FALSE(std::filesystem::exists(called));
    }
  }
}

// A recording under a private sound server with the main window minimised: the page
// reports when the client is listening, so the test can press the shortcut.
struct RecordingDesk {
  // The order of the members matters. They are destroyed from the last to the first, so the client
  // stops before the display and the sound server it uses.
  std::optional<audio::testing::PulseServer> server;
  Display display;
  // Refers to the display above, so a copy or move of the desk would leave this pointing into the
  // old object.
  Windows x{display};
  std::optional<AppProcess> app;
  std::string main;

  // `steps` run after the page's first report, "listening".
  void start(json::Value steps, json::Value listen, std::map<std::string, std::string> settings = {}) {
    // An ASSERT in this helper ends the helper and not the test that called it; the failure is
    // recorded and the caller goes on.
    auto started = audio::testing::PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    AppOptions options;
    ASSERT_TRUE(with_talking_microphone(*server, options));
    options.display = &display;
    if (!settings.empty()) options.files[kStorePath] = store_with(settings);
    // This step goes before the caller's own. Once its report is seen the page is running its
    // script, so main can be minimised and the shortcut pressed.
    json::Value all = json::Value::array({script_step("listening", "e2e_config")});
    for (auto& step : steps) all.push_back(std::move(step));
    options.config = json::Value{{"mode", "script"}, {"steps", std::move(all)}, {"listen", std::move(listen)}}.dump();
    app.emplace(kE2eApp, std::move(options));
    ASSERT_TRUE(app->wait_for_report("listening")) << app->log_text();
    minimise_main();
  }
  void minimise_main() {
    // Main is looked up while it is still visible and its id kept in `main`, as the lookup cannot
    // find it once minimised. After a restart this also replaces the id of the old process's
    // window.
    ASSERT_TRUE(eventually([&] { return !(main = x.main()).empty(); }, 10s));
    ASSERT_TRUE(x.tool({"xdotool", "windowminimize", "--sync", main}));
  }
  void toggle() { ASSERT_TRUE(x.tool({"xdotool", "key", "ctrl+shift+r"})); }
  std::size_t count(const std::string& needle) const { return occurrences(app->log_text(), needle); }
};

// Collapsed while it shows, the widget shrinks at once; moved by the user, it reopens
// where it was left; after a restart it comes back collapsed, at that place. Shown for
// the saved flash, with no recording, it is expanded.
TEST(ShellWidget, CollapsedAndMovedItKeepsBothAcrossARestart) {
  RecordingDesk desk;
  // The two states of a start, then time for the widget to show, then the collapse.
  desk.start(json::Value::array({json::Value{{"name", "starting"}, {"event", "recording://state"}},
                                 json::Value{{"name", "recording"}, {"event", "recording://state"}},
                                 json::Value{{"sleepMs", 3000},
                                             {"name", "collapse"},
                                             {"command", "widget_set_collapsed"},
                                             {"args", {{"collapsed", true}}}}}),
             json::Value::array({"recording://state", "recording://finished"}));
  auto& x = desk.x;
  desk.toggle();
  std::string widget;
  ASSERT_TRUE(eventually(
      [&] {
        // First the expanded widget at its default place, 24 pixels from the corner, as the
        // starting point for the collapse.
        return !(widget = x.widget()).empty() && x.where(widget) == Geometry{1216, 1112, 360, 64};
      },
      30s))
      << (widget.empty() ? Geometry{} : x.where(widget)) << desk.app->log_text();
  // A wait of 0 ms asks whether the step has run already. If it had, the widget would not have
  // been seen expanded before the collapse.
  ASSERT_FALSE(desk.app->wait_for_report("collapse", 0ms)) << "the widget showed too late to see the collapse";
  ASSERT_TRUE(desk.app->wait_for_report("collapse", 20s));
  // The size drops to 56x56 while the top-left corner stays at 1216,1112: the widget is not moved
  // back towards the corner of the screen.
  EXPECT_TRUE(eventually([&] { return x.where(widget) == Geometry{1216, 1112, 56, 56}; }, 5s)) << x.where(widget);

  ASSERT_TRUE(x.tool({"xdotool", "windowmove", widget, "400", "300"}));
  EXPECT_TRUE(eventually(
      [&] {
        // The position is stored as an array, x first, and without the size, which depends on
        // whether the widget is collapsed.
        return stored_setting(*desk.app, "widget.position") == json::Value::array({400, 300});
      },
      10s))
      << stored_setting(*desk.app, "widget.position").value_or(json::Value()).dump();
  EXPECT_EQ(x.where(widget), (Geometry{400, 300, 56, 56}));

  desk.toggle();
  ASSERT_TRUE(desk.app->wait_for_report("event:recording://finished", 60s)) << desk.app->log_text();
  EXPECT_TRUE(eventually(
      [&] {
        // The recording is over, so this is the saved flash: expanded to 360x64, but at the place
        // the user chose.
        return x.mapped(widget) && x.where(widget) == Geometry{400, 300, 360, 64};
      },
      5s))
      << x.where(widget);
  // The flash must be over before the restart, so that what shows later belongs to the second
  // recording.
  ASSERT_TRUE(eventually([&] { return !x.mapped(widget); }, 10s));

  // The step is called "second" and not "listening", so its report cannot be mistaken for the one
  // from the first start.
  desk.app->start_again(
      json::Value{{"mode", "script"}, {"steps", json::Value::array({script_step("second", "e2e_config")})}}.dump());
  ASSERT_TRUE(desk.app->wait_for_report("second")) << desk.app->log_text();
  desk.minimise_main();
  desk.toggle();
  EXPECT_TRUE(eventually(
      [&] {
        // The new process has a new window, so the id is looked up again. Collapsed state and
        // position must both have come from the store, as this script sets neither.
        return !(widget = x.widget()).empty() && x.where(widget) == Geometry{400, 300, 56, 56};
      },
      30s))
      << (widget.empty() ? Geometry{} : x.where(widget));
}

// Under "never" no widget shows during a recording, and its stop sends no flash.
TEST(ShellWidget, UnderNeverNothingShowsNorFlashes) {
  RecordingDesk desk;
  desk.start(json::Value::array(), json::Value::array({"recording://state", "recording://finished"}),
             {{"widget.policy", R"("never")"}});
  desk.toggle();
  ASSERT_TRUE(desk.app->wait_for_log(R"("state":"recording")", 30s)) << desk.app->log_text();
  // The recording is known to be running by now; the pause gives a widget that should not show the
  // time to do so.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(desk.x.widget(), "");
  desk.toggle();
  ASSERT_TRUE(desk.app->wait_for_report("event:recording://finished", 60s)) << desk.app->log_text();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(desk.x.widget(), "");
  // The needle has no prefix, so the event would be counted whether the page or the widget had
  // logged it.
  EXPECT_EQ(desk.count("widget://saved"), 0u);
}

// Opening the note of the recording just saved ends the flash at once: main comes
// forward with "shell://open-note", which the widget does not get, and once main is
// minimised again the widget stays away.
TEST(ShellWidget, OpeningTheSavedNoteEndsTheFlashAndFocusesMain) {
  RecordingDesk desk;
  desk.start(json::Value::array({json::Value{{"name", "finished"}, {"event", "recording://finished"}},
                                 script_step("note", "shell_open_note", {{"recordingId", "$finished.id"}})}),
             json::Value::array({"recording://state", "recording://finished", "shell://open-note"}));
  auto& x = desk.x;
  desk.toggle();
  std::string widget;
  ASSERT_TRUE(eventually([&] { return !(widget = x.widget()).empty(); }, 30s)) << desk.app->log_text();
  ASSERT_TRUE(desk.app->wait_for_log(R"("state":"recording")", 30s)) << desk.app->log_text();
  desk.toggle();
  auto finished = desk.app->wait_for_report("finished", 60s);
  ASSERT_TRUE(finished) << desk.app->log_text();
  ASSERT_TRUE(desk.app->wait_for_report("note", 10s));
  auto note = desk.app->wait_for_report("event:shell://open-note", 5s);
  ASSERT_TRUE(note);
  // The event carries the bare id of the recording, not an object.
  EXPECT_EQ(*note, (*finished)["value"]["id"]);
  EXPECT_TRUE(eventually([&] { return first_line(run_tool({"xdotool", "getactivewindow"}, x.env)) == desk.main; }, 5s));
  EXPECT_TRUE(eventually([&] { return !x.mapped(widget); }, 5s));
  desk.minimise_main();
  // This poll is expected to fail, so it lasts the full 1.5 s. With main minimised, a flash still
  // in progress would bring the widget back within that time.
  EXPECT_FALSE(eventually([&] { return x.mapped(widget); }, 1500ms)) << "the flash went on";
  // Shows that the widget did get its own event and that its page logs what it receives. Without
  // this, the count of zero below would prove nothing.
  EXPECT_TRUE(desk.app->wait_for_report("widget-event:widget://saved", 10s));
  EXPECT_EQ(desk.count("widget-event:shell://open-note"), 0u);
}

}  // namespace
}  // namespace ostrel::e2e
