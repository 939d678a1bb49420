// The shell components through the real bridge of the main window: a table of calls per
// component with their answers, and what they leave on the disk.
#include "script_run.hpp"

#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace ostrel::e2e {
namespace {

// Checks the client from both sides: a JSON list of steps is sent to the page, and the answer
// reported under each step's name is compared with exact values, error texts and an independent
// witness such as an X tool, a file or a bus monitor. Most tests hand their steps to ScriptRun and
// read the answers back through answered() or run.error(). The file dialog tests start AppProcess
// themselves, because the choosers have to be answered from outside while the script is still
// running. Steps run in the order listed, and later ones rely on what earlier ones left behind.
json::Value step(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return script_step(name, command, std::move(args));
}

// The value a step answered; a refusal fails the test.
json::Value answered(ScriptRun& run, const std::string& name) {
  auto r = run.report(name);
  // A non-fatal check: the caller still gets a value and goes on comparing. A refused step has no
  // "value", and [] on this non-const object then yields null.
  EXPECT_EQ(r["ok"], true) << name << ": " << r.dump();
  return r["value"];
}

// A step sent without waiting for its answer, and the step that waits for it.
json::Value background(const std::string& name, const char* command, json::Value args) {
  auto sent = step(name, command, std::move(args));
  // Needed for a call that settles only after outside help, such as an open file chooser: waiting
  // for it at once would keep the script from its next step.
  sent["background"] = true;
  return sent;
}
// The inner pair begins with a string, so the braces build the object {"await": name} and not an
// array.
json::Value await(const std::string& name) { return {{"await", name}}; }

// What xwininfo says of a window: its "Key: value" lines.
// `which` is {"-id", id} or {"-root"}.
std::map<std::string, std::string> window_info(std::vector<std::string> which,
                                               const std::map<std::string, std::string>& env) {
  which.insert(which.begin(), "xwininfo");
  std::map<std::string, std::string> info;
  // A failed run reads as empty output and so gives an empty map, for which info_number answers -1
  // for any key.
  std::istringstream lines(run_tool(which, env).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    // For "  Width: 1280" the colon is at 7: the first substr gives "  Width", the second drops
    // the two leading blanks, and the value starts at 9, giving "1280". Blanks left in front of a
    // value do no harm, as stoi skips them.
    const auto key = line.substr(0, colon).substr(line.find_first_not_of(' '));
    info[key] = line.substr(colon + 2);
  }
  return info;
}

// A missing key gives -1, so a comparison with a real width or height fails instead of throwing. A
// value that does not begin with a number does throw, from stoi.
int info_number(const std::map<std::string, std::string>& info, const std::string& key) {
  auto found = info.find(key);
  return found == info.end() ? -1 : std::stoi(found->second);
}

TEST(Components, CallsThroughTheBridgeAnswerAndLeaveTheirEntry) {
  ScriptRun run;
  // The order matters here: "image-size" asks for resource 1, which "image" has to have created,
  // "autostart-state" reads what "autostart-on" set, and the maximized state is asked only after
  // the pause.
  run.start(json::Value::array({
      step("join", "plugin:path|join", {{"paths", {"/a", "b", "../c"}}}),
      step("app-data", "plugin:path|resolve_directory", {{"directory", "appData"}}),
      step("name", "plugin:app|name"),
      step("image", "plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}),
      step("image-size", "plugin:image|size", {{"rid", 1}}),
      step("bad-image", "plugin:image|size", {{"rid", "1"}}),
      step("autostart-on", "plugin:autostart|enable"),
      step("autostart-state", "plugin:autostart|is_enabled"),
      step("http-plain", "plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1:1/x"}}}}),
      step("http-crlf", "plugin:http|fetch",
           {{"clientConfig",
             {{"url", "https://127.0.0.1:1/x"},
              {"headers", json::Value::array({json::Value::array({"X-A", "1\r\nX-B: 2"})})}}}}),
      step("maximize", "plugin:window|toggle_maximize"),
      json::Value{{"sleepMs", 1500}},  // the window manager answers meanwhile
      step("maximized", "plugin:window|is_maximized"),
      step("no-window", "plugin:window|minimize", {{"label", "nope"}}),
      step("devtools", "plugin:webview|internal_toggle_devtools"),
  }));
  auto value = [&](const std::string& name) { return answered(run, name); };
  // The parts are joined and then normalised: /a, b and ../c make /a/b/../c, where the .. cancels
  // b.
  EXPECT_EQ(value("join"), "/a/c");
  // rfind with position 0 can match only at the start, so this is a prefix test: the folder has to
  // lie under the private home's data folder.
  EXPECT_EQ(value("app-data").get<std::string>().rfind((run.app->home() / "data").string(), 0), 0u)
      << value("app-data");
  EXPECT_FALSE(value("name").get<std::string>().empty());
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(value("image-size").dump(), R"({"width":1,"height":1})");
  // The same id as in "image-size", but as a string: arguments are not converted from one JSON
  // type to another.
  EXPECT_EQ(run.error("bad-image"),
            "invalid args `rid` for command `plugin:image|size`: invalid type: string \"1\", expected u64");
  EXPECT_EQ(value("autostart-state"), true);
  EXPECT_EQ(run.error("http-plain"), "url http://127.0.0.1:1/x is not allowed by the scope of this call");
  // The value contains a line break that would begin a second header, X-B, if it were sent as it
  // is. The error names the header but does not repeat its value.
  EXPECT_EQ(run.error("http-crlf"), "invalid header \"X-A\"");
  EXPECT_EQ(value("maximized"), true);
  EXPECT_EQ(run.error("no-window"), (json::Value{{"code", "window_label"}, {"message", "no window labelled nope"}}));
  EXPECT_EQ(run.error("devtools")["code"], "debug_disabled");

  // The entry the session manager starts: valid, and starting the client hidden.
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(run.app->home() / "config/autostart"))
    entries.push_back(e.path());
  // Fatal, because entries[0] is read below. It also shows that enabling left exactly one file in
  // the folder.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].extension(), ".desktop");
  auto text = fs::read_file(entries[0]);
  ASSERT_TRUE(text);
  // The newline in the searched text makes --hidden the last argument on its line.
  EXPECT_NE(text->find(" --hidden\n"), std::string::npos) << *text;
  // A session's "Startup Applications" shows the application's icon and what it is.
  for (const char* line : {"\nIcon=app.ostrel.client\n", "\nComment=Record meetings", "\nComment[zh_CN]="})
    EXPECT_NE(text->find(line), std::string::npos) << line << *text;
  auto valid = run_tool({"desktop-file-validate", entries[0].string()}, {});
  EXPECT_TRUE(valid) << "desktop-file-validate refused the entry";
}

TEST(Components, WindowQueriesAnswerWhatTheXServerShows) {
  ScriptRun run;
  // All answers are collected before the X server is asked, so the comparisons below hold only
  // while the window and the pointer stay where they are.
  run.start(json::Value::array({
      step("title", "plugin:window|title"),
      step("decorated", "plugin:window|is_decorated"),
      step("resizable", "plugin:window|is_resizable"),
      step("on-top", "plugin:window|is_always_on_top"),
      step("enabled", "plugin:window|is_enabled"),
      step("theme", "plugin:window|theme"),
      step("inner-size", "plugin:window|inner_size"),
      step("inner-position", "plugin:window|inner_position"),
      step("outer-size", "plugin:window|outer_size"),
      step("monitors", "plugin:window|available_monitors"),
      step("primary", "plugin:window|primary_monitor"),
      step("current", "plugin:window|current_monitor"),
      step("at-point", "plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}}),
      step("off-screen", "plugin:window|monitor_from_point", {{"x", -5000}, {"y", 10}}),
      step("bad-point", "plugin:window|monitor_from_point", {{"x", "10"}, {"y", 10}}),
      step("cursor", "plugin:window|cursor_position"),
      step("windows", "plugin:window|get_all_windows"),
      step("other-title", "plugin:window|title", {{"label", "nope"}}),
      step("activity", "plugin:window|activity_name"),
  }));
  auto value = [&](const std::string& name) { return answered(run, name); };
  const std::map<std::string, std::string> env{{"DISPLAY", run.display.name()}};
  auto id = main_window_id(env);
  ASSERT_TRUE(id);
  auto name = run_tool({"xprop", "-id", *id, "WM_NAME"}, env).value_or("");
  // xprop prints the title in quotes, and searching with both quotes keeps a title that is only
  // part of the real one from passing.
  EXPECT_NE(name.find('"' + value("title").get<std::string>() + '"'), std::string::npos) << name;
  // The main window draws its own title bar, and GTK tells the window manager so.
  EXPECT_EQ(value("decorated"), false);
  auto hints = run_tool({"xprop", "-id", *id, "_MOTIF_WM_HINTS"}, env).value_or("");
  EXPECT_NE(hints.find("= 0x2, 0x0,"), std::string::npos) << hints;
  EXPECT_EQ(value("resizable"), true);
  EXPECT_EQ(value("enabled"), true);
  auto state = run_tool({"xprop", "-id", *id, "_NET_WM_STATE"}, env).value_or("");
  // No fixed answer is expected: it has to agree with whether the window manager lists the "above"
  // state. A window without that state has to answer false.
  EXPECT_EQ(value("on-top"), state.find("_NET_WM_STATE_ABOVE") != std::string::npos) << state;
  // Which of the two it is depends on the desktop's settings, so either passes.
  EXPECT_TRUE(value("theme") == "light" || value("theme") == "dark") << value("theme");

  const auto info = window_info({"-id", *id}, env);
  EXPECT_EQ(value("inner-size")["width"], info_number(info, "Width"));
  EXPECT_EQ(value("inner-size")["height"], info_number(info, "Height"));
  EXPECT_EQ(value("inner-position")["x"], info_number(info, "Absolute upper-left X"));
  EXPECT_EQ(value("inner-position")["y"], info_number(info, "Absolute upper-left Y"));
  // No frame of the window manager's around it.
  EXPECT_EQ(value("outer-size"), value("inner-size"));

  const auto root = window_info({"-root"}, env);
  // The display has a single monitor covering the whole root window, so this one object is the
  // expected answer for the list, the primary, the current and the at-point query.
  const json::Value screen{{"name", nullptr},
                           {"position", {{"x", 0}, {"y", 0}}},
                           {"size", {{"width", info_number(root, "Width")}, {"height", info_number(root, "Height")}}},
                           {"scaleFactor", 1.0}};
  EXPECT_EQ(value("monitors"), json::Value::array({screen}));
  EXPECT_EQ(value("primary"), screen);
  EXPECT_EQ(value("current"), screen);
  EXPECT_EQ(value("at-point"), screen);
  // x = -5000 lies left of the only monitor, which begins at 0. The answer is null, not the
  // nearest monitor.
  EXPECT_TRUE(value("off-screen").is_null());
  EXPECT_EQ(
      run.error("bad-point"),
      "invalid args `x` for command `plugin:window|monitor_from_point`: invalid type: string \"10\", expected a number");
  auto pointer = run_tool({"xdotool", "getmouselocation"}, env).value_or("");
  // xdotool prints "x:800 y:450 screen:0 ...". The blank after y closes the number, so 45 cannot
  // pass for 450. dump() writes an integer as 800 but a floating value as 800.0, so the
  // coordinates have to be integers too.
  EXPECT_EQ(pointer.rfind("x:" + value("cursor")["x"].dump() + " y:" + value("cursor")["y"].dump() + " ", 0), 0u)
      << pointer << " against " << value("cursor");
  EXPECT_EQ(value("windows"), json::Value::array({"main"}));
  EXPECT_EQ(run.error("other-title"), (json::Value{{"code", "window_label"}, {"message", "no window labelled nope"}}));
  EXPECT_EQ(run.error("activity")["code"], "unsupported");
}

// The webview queries and the drag start act on the window their "label" names, and
// answer the missing-window error for one that does not exist.
TEST(Components, WindowCommandsActOnTheWindowNamed) {
  ScriptRun run;
  const json::Value widget{{"label", "widget"}}, gone{{"label", "nope"}};
  // The widget is opened first and given time to settle, as its position and size are each asked
  // for twice, by different commands, and have to agree.
  run.start(json::Value::array({
      step("open-widget", "e2e_open_window", {{"label", "widget"}, {"url", "/widget"}}),
      json::Value{{"sleepMs", 2000}},  // mapped and placed by the window manager
      step("position", "plugin:webview|webview_position", widget),
      step("size", "plugin:webview|webview_size", widget),
      step("inner-position", "plugin:window|inner_position", widget),
      step("inner-size", "plugin:window|inner_size", widget),
      step("main-size", "plugin:webview|webview_size"),
      step("main-inner-size", "plugin:window|inner_size"),
      step("position-gone", "plugin:webview|webview_position", gone),
      step("size-gone", "plugin:webview|webview_size", gone),
      step("drag-gone", "plugin:window|start_dragging", gone),
      step("drag-widget", "plugin:window|start_dragging", widget),
      step("drag-bad", "plugin:window|start_dragging", {{"label", 5}}),
  }));
  answered(run, "open-widget");
  EXPECT_EQ(answered(run, "position"), answered(run, "inner-position"));
  EXPECT_EQ(answered(run, "size"), answered(run, "inner-size"));
  // The two checks above would also pass if every command ignored the label and described the main
  // window; this one rules that out. The widget is opened at 360 by 240.
  EXPECT_NE(answered(run, "size"), answered(run, "main-size")) << "the widget's, not the caller's";
  // Without a label the command acts on the window that called it, here the main one.
  EXPECT_EQ(answered(run, "main-size"), answered(run, "main-inner-size"));
  const json::Value missing{{"code", "window_label"}, {"message", "no window labelled nope"}};
  for (const char* name : {"position-gone", "size-gone", "drag-gone"}) EXPECT_EQ(run.error(name), missing) << name;
  // The widget exists; only the pointer press a drag follows is missing.
  EXPECT_EQ(run.error("drag-widget"), "no pointer button is held to drag with");
  // A label of the wrong type is refused while the arguments are read; it is not treated as
  // absent, which would start a drag of the calling window.
  EXPECT_EQ(
      run.error("drag-bad"),
      "invalid args `label` for command `plugin:window|start_dragging`: invalid type: integer `5`, expected a string");
}

// Events reach only the views that listen: main listens for "shell://open-note" and
// "e2e://main-only", the widget for "shell://open-note" and, once told, "e2e://late".
TEST(Components, EventsReachOnlyTheViewsThatListenAndEmitToOnlyTheOneNamed) {
  const auto emit = [](const std::string& name, const char* event, const char* payload) {
    return step(name, "plugin:event|emit", {{"event", event}, {"payload", payload}});
  };
  // Unlike emit, this names one window by its label, and the event goes to no other window even if
  // that one listens for it.
  const auto emit_to = [](const std::string& name, const char* label, const char* event, const char* payload) {
    return step(name, "plugin:event|emit_to",
                {{"target", {{"kind", "WebviewWindow"}, {"label", label}}}, {"event", event}, {"payload", payload}});
  };
  ScriptRun run;
  run.start(json::Value::array({
                step("open-widget", "e2e_open_window", {{"label", "widget"}, {"url", "/widget"}}),
                json::Value{{"sleepMs", 3000}},  // the widget's page loads and listens
                emit("all", "shell://open-note", "to all"),
                emit("main-only", "e2e://main-only", "main only"),
                emit_to("to-widget", "widget", "shell://open-note", "to widget"),
                emit_to("to-main", "main", "shell://open-note", "to main"),
                emit_to("late-early", "widget", "e2e://late", "before it listens"),
                emit_to("listen", "widget", "e2e://listen", "e2e://late"),
                json::Value{{"sleepMs", 1000}},
                emit_to("late", "widget", "e2e://late", "once it listens"),
                emit_to("nowhere", "settings", "shell://open-note", "nowhere"),
                json::Value{{"sleepMs", 1000}},
            }),
            json::Value::array({"shell://open-note", "e2e://main-only", "e2e://late"}));
  // "late-early" is among those that succeed: an event nobody listens for yet is no error, while a
  // label without a window is, as the next check shows.
  for (const char* name : {"open-widget", "all", "to-widget", "to-main", "late-early", "listen", "late"})
    answered(run, name);
  EXPECT_EQ(run.error("nowhere"), "no window labelled settings");
  const auto& app = *run.app;
  // Of the three payloads sent under this name, main gets "to all" and "to main", in the order
  // sent; "to widget" passes it by.
  EXPECT_EQ(app.reports("event:shell://open-note"), (std::vector<json::Value>{"to all", "to main"}));
  EXPECT_EQ(app.reports("event:e2e://main-only"), (std::vector<json::Value>{"main only"}));
  EXPECT_EQ(app.reports("widget-event:shell://open-note"), (std::vector<json::Value>{"to all", "to widget"}));
  EXPECT_EQ(app.reports("widget-listening"), (std::vector<json::Value>{"e2e://late"}));
  // The payload sent before the widget listened is lost, not kept for a later listener.
  EXPECT_EQ(app.reports("widget-event:e2e://late"), (std::vector<json::Value>{"once it listens"}));
  EXPECT_TRUE(app.reports("event:e2e://late").empty()) << "main got an event sent to the widget";
}

// The chooser of one open call: found by its title, modal to the main window, given
// `typed` (a path, then Return) or Escape.
void answer_chooser(const Display& display, const std::string& title, const std::optional<std::string>& typed) {
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  std::string id;
  // A fatal check here leaves only this function, not the test that called it; that one goes on
  // and then fails on the answers it misses.
  ASSERT_TRUE(eventually(
      [&] {
        // The title is used as a regular expression, and the anchors keep it from matching a
        // longer title. No output just means another try, until the 30 seconds are over.
        id = run_tool({"xdotool", "search", "--name", "^" + title + "$"}, env).value_or("");
        return !id.empty();
      },
      30s))
      << title;
  // The search prints one id per line and the first is kept. With no newline, find gives npos and
  // the whole text stays.
  id = id.substr(0, id.find('\n'));
  auto main = main_window_id(env);
  ASSERT_TRUE(main);
  auto transient = run_tool({"xprop", "-id", id, "WM_TRANSIENT_FOR"}, env).value_or("");
  std::ostringstream main_hex;
  // The id is read as decimal, while xprop prints ids in hexadecimal: 4194307 has to be looked for
  // as 0x400003.
  main_hex << "0x" << std::hex << std::stoul(*main);
  EXPECT_NE(transient.find(main_hex.str()), std::string::npos) << transient;
  // The keys below are sent without naming a window, so they go to whichever has the focus; the
  // chooser must be active first.
  ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", id}, env));
  std::this_thread::sleep_for(500ms);  // the chooser takes the focus inside its window
  if (typed) {
    // The location entry first, so no key of the path goes to the chooser's search.
    ASSERT_TRUE(run_tool({"xdotool", "key", "ctrl+l"}, env));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(run_tool({"xdotool", "type", "--delay", "30", *typed}, env));
    // Return acts on what the location entry holds at that moment, so the entry gets time to take
    // in the whole path.
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(run_tool({"xdotool", "key", "Return"}, env));
  } else {
    ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}, env));
  }
  // Gone before the next chooser is looked for.
  EXPECT_TRUE(eventually(
      [&] {
        // Here a failed run counts as "still shows", through the "x", while in the first search it
        // counts as "not found yet". So a failing tool ends neither wait early.
        return run_tool({"xdotool", "search", "--name", "^" + title + "$"}, env).value_or("x").empty();
      },
      10s))
      << title << " still shows";
}

TEST(Components, FileDialogAnswersTheTypedPathOrFolderAndNullWhenCancelled) {
  Display display;
  TempDir folder;
  const auto file = folder.path / "notes.txt";
  ASSERT_TRUE(fs::write_atomic(file, "x"));
  const auto meetings = folder.path / "meetings";
  std::filesystem::create_directory(meetings);
  // Builds the call's arguments as {"options": {..., "title": title}}. The title is also how
  // answer_chooser finds the window, so each call that opens a chooser needs one of its own.
  const auto options = [&](const char* title, json::Value more = json::Value::object()) {
    more["title"] = title;
    return json::Value{{"options", more}};
  };
  // "second" is sent while the first chooser is open and has to be refused at once, so it needs no
  // await. Every later chooser is opened only after the one before has been answered. The two bad
  // calls fail on their arguments and open no chooser, so nobody has to answer them.
  json::Value config{
      {"mode", "script"},
      {"listen", json::Value::array()},
      {"steps",
       json::Value::array({
           background(
               "pick", "plugin:dialog|open",
               options("Pick one", {{"defaultPath", folder.path.string()},
                                    {"filters", json::Value::array({{{"name", "Text"}, {"extensions", {"txt"}}}})}})),
           json::Value{{"sleepMs", 1500}},
           step("second", "plugin:dialog|open", options("Second")),
           await("pick"),
           background("several", "plugin:dialog|open", options("Pick several", {{"multiple", true}})),
           await("several"),
           background("cancel", "plugin:dialog|open", options("Cancel this")),
           await("cancel"),
           background("folder", "plugin:dialog|open",
                      options("Pick a folder", {{"directory", true}, {"defaultPath", folder.path.string()}})),
           await("folder"),
           step("bad", "plugin:dialog|open", {{"options", {{"multiple", "yes"}}}}),
           step("bad-filter", "plugin:dialog|open",
                {{"options", {{"filters", json::Value::array({{{"name", "x"}, {"extensions", "txt"}}})}}}}),
       })}};
  AppProcess app(kE2eApp, {.display = &display, .config = config.dump()});
  // The answers follow the script's order. Each call waits for its own title to appear and for
  // that chooser to close, which lets the script move on to the next.
  answer_chooser(display, "Pick one", file.string());
  answer_chooser(display, "Pick several", file.string());
  answer_chooser(display, "Cancel this", std::nullopt);
  answer_chooser(display, "Pick a folder", meetings.string());
  ASSERT_TRUE(app.wait_for_report("done", 60s)) << app.log_text();
  // By the time of "done" the steps have reported, so a second is enough. A missing report becomes
  // null and fails the comparison.
  auto answer = [&](const std::string& name) { return app.wait_for_report(name, 1s).value_or(json::Value()); };
  EXPECT_EQ(answer("pick")["value"], file.string()) << answer("pick");
  EXPECT_EQ(answer("second")["error"], "a file dialog is already open");
  // With "multiple" the answer is an array even for a single file; without it, as for "pick", a
  // plain string.
  EXPECT_EQ(answer("several")["value"], json::Value::array({file.string()})) << answer("several");
  // Checked apart from the value, because a missing report would read as null too: cancelling is a
  // success with a null value, not an error.
  EXPECT_EQ(answer("cancel")["ok"], true);
  EXPECT_TRUE(answer("cancel")["value"].is_null()) << answer("cancel");
  EXPECT_EQ(answer("folder")["value"], meetings.string()) << answer("folder");
  EXPECT_EQ(
      answer("bad")["error"],
      "invalid args `options` for command `plugin:dialog|open`: multiple: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(
      answer("bad-filter")["error"],
      "invalid args `options` for command `plugin:dialog|open`: filters.extensions: invalid type: string \"txt\", expected a sequence");
}

// A desktop whose file names are Latin-1 (GLib's filename encoding says so): the
// chooser gives the page the name as shown, and the import reaches the file by it.
TEST(Components, AFileNamedInLatin1IsImportedThroughTheFileDialog) {
  Display display;
  TempDir folder;
  // é is the single byte E9 in Latin-1 and two bytes in UTF-8, so the name on disk differs from
  // the "café.wav" used below. The dot is no hexadecimal digit and so ends the escape.
  const auto file = folder.path / "caf\xE9.wav";
  // One second of silence, mono at 16 kHz, which the import has to report as 1000 ms.
  ASSERT_TRUE(run_tool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", file.string(), "trim", "0", "1"}, {}, 30s));
  // "$pick" passes the answer of the step "pick" on as the path, so the import gets exactly what
  // the page was given.
  json::Value config{{"mode", "script"},
                     {"listen", json::Value::array()},
                     {"steps", json::Value::array({
                                   background("pick", "plugin:dialog|open", {{"options", {{"title", "Pick Latin-1"}}}}),
                                   await("pick"),
                                   step("import", "media_import_file", {{"path", "$pick"}}),
                               })}};
  AppProcess app(kE2eApp,
                 {.display = &display, .config = config.dump(), .env = {{"G_FILENAME_ENCODING", "ISO-8859-1"}}});
  answer_chooser(display, "Pick Latin-1", (folder.path / "café.wav").string());
  ASSERT_TRUE(app.wait_for_report("done", 60s)) << app.log_text();
  auto answer = [&](const std::string& name) { return app.wait_for_report(name, 1s).value_or(json::Value()); };
  // The page gets the UTF-8 name, under which no file exists in the folder. The import can succeed
  // only by turning it back into the Latin-1 bytes.
  EXPECT_EQ(answer("pick")["value"], (folder.path / "café.wav").string()) << answer("pick");
  const auto imported = answer("import");
  ASSERT_EQ(imported["ok"], true) << imported;
  EXPECT_EQ(imported["value"]["title"], "café");
  EXPECT_EQ(imported["value"]["durationMs"], 1000);
}

// Notifications as dbus-monitor sees them reach a real notification server (dunst),
// and URLs as the stand-in handler of the private home receives them.
TEST(Components, NotificationsGoOutEscapedAndUrlsToTheirHandler) {
  // Declared before the run, whose client is given a pointer to it, so it is destroyed after the
  // client.
  SessionBus bus;
  TempDir temp;
  ScriptRun run;
  const auto seen = temp.path / "notify.txt";
  Child monitor({"dbus-monitor", "--address", bus.address(),
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                {}, seen);
  const auto seen_text = [&] { return fs::read_file(seen).value_or(""); };
  // dbus-monitor prints NameAcquired once it is connected. Starting the client earlier could let a
  // notification pass unseen.
  ASSERT_TRUE(eventually([&] { return seen_text().find("NameAcquired") != std::string::npos; }, 10s));
  Child dunst({"dunst"}, {{"DISPLAY", run.display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
              temp.path / "dunst.txt");

  const auto received = temp.path / "received.txt";
  const auto handler = temp.path / "handler.sh";
  // The handler appends its first argument as a line, so a second start would show as a second
  // line and not replace the first.
  ASSERT_TRUE(fs::write_atomic(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received.string() + "'\n"));
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  AppOptions options;
  options.bus = &bus;
  // The entry and the default association below together make this script the program for https
  // links in the private home; %u is where the URL goes in.
  options.files["data/applications/ostrel-test-handler.desktop"] =
      "[Desktop Entry]\nType=Application\nName=Handler\nExec=" + handler.string() +
      " %u\nMimeType=x-scheme-handler/https;\n";
  options.files["config/mimeapps.list"] =
      "[Default Applications]\nx-scheme-handler/https=ostrel-test-handler.desktop\n";
  // The body has all three characters that matter in markup, so that its escaping shows in the bus
  // text.
  const json::Value note{{"title", "Meeting saved"}, {"body", "<b>Tom & Ann</b>"}};
  run.start(
      json::Value::array({
          step("granted", "plugin:notification|is_permission_granted"),
          step("request", "plugin:notification|request_permission"),
          step("state", "plugin:notification|permission_state"),
          step("notify", "plugin:notification|notify", {{"options", note}}),
          step("batch", "plugin:notification|batch",
               {{"notifications", json::Value::array({{{"title", "First of two"}}, {{"title", "Second of two"}}})}}),
          step("no-title", "plugin:notification|notify", {{"options", {{"body", "b"}}}}),
          step("scheduled", "plugin:notification|notify",
               {{"options", {{"title", "Later"}, {"schedule", {{"at", "2030-01-01"}}}}}}),
          step("cancel", "plugin:notification|cancel", {{"notifications", json::Value::array({1})}}),
          step("open", "plugin:opener|open_url", {{"url", "https://meet.example/r?k=1"}}),
          step("open-file", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
          step("open-mail", "plugin:opener|open_url", {{"url", "mailto:a@b.example"}}),
          step("open-with", "plugin:opener|open_url", {{"url", "https://meet.example/"}, {"with", "firefox"}}),
      }),
      json::Value::array(), std::move(options));
  auto value = [&](const std::string& name) { return answered(run, name); };
  EXPECT_EQ(value("granted"), true);
  EXPECT_EQ(value("request"), "granted");
  EXPECT_EQ(value("state"), "granted");
  EXPECT_TRUE(value("notify").is_null());
  EXPECT_TRUE(value("batch").is_null());
  // The last of the notifications that are accepted; once it is in the capture, those sent before
  // it are there as well, and one snapshot serves for the checks below.
  EXPECT_TRUE(eventually([&] { return seen_text().find("string \"Second of two\"") != std::string::npos; }, 10s))
      << seen_text();
  const auto bus_text = seen_text();
  EXPECT_NE(bus_text.find("string \"Meeting saved\""), std::string::npos) << bus_text;
  EXPECT_NE(bus_text.find("string \"&lt;b&gt;Tom &amp; Ann&lt;/b&gt;\""), std::string::npos) << bus_text;
  EXPECT_NE(bus_text.find("string \"First of two\""), std::string::npos);
  EXPECT_EQ(bus_text.find("Later"), std::string::npos);
  EXPECT_EQ(run.error("no-title"), "invalid args `options` for command `plugin:notification|notify`: title: missing");
  EXPECT_EQ(run.error("scheduled"),
            "invalid args `options` for command `plugin:notification|notify`: schedule: scheduled notifications are "
            "unsupported on this desktop");
  EXPECT_EQ(run.error("cancel")["code"], "unsupported");

  EXPECT_TRUE(value("open").is_null());
  // The handler is a process of its own and may write after the call has answered, so its file is
  // polled.
  EXPECT_TRUE(eventually([&] { return fs::read_file(received).value_or("") == "https://meet.example/r?k=1\n"; }, 10s))
      << fs::read_file(received).value_or("(nothing)");
  EXPECT_EQ(run.error("open-file"), "url file:///etc/passwd is not allowed by the scope of this call");
  EXPECT_EQ(run.error("open-mail"), "url mailto:a@b.example is not allowed by the scope of this call");
  EXPECT_EQ(run.error("open-with"), "opening with a named program is unsupported on this desktop");
  // Gives a handler wrongly started by one of the refused calls time to write its line before the
  // file is compared again.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fs::read_file(received).value_or(""), "https://meet.example/r?k=1\n");  // the refused ones ran nothing
}

}  // namespace
}  // namespace ostrel::e2e
