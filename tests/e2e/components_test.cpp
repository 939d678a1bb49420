// The shell components through the real bridge of the main window: a table of calls per
// component with their answers, and what they leave on the disk.
#include "script_run.hpp"

#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

json::Value step(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return script_step(name, command, std::move(args));
}

TEST(Components, CallsThroughTheBridgeAnswerAndLeaveTheirEntry) {
  ScriptRun run;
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
           {{"clientConfig", {{"url", "https://127.0.0.1:1/x"}, {"headers", json::Value::array({json::Value::array({"X-A", "1\r\nX-B: 2"})})}}}}),
      step("maximize", "plugin:window|toggle_maximize"),
      json::Value{{"sleepMs", 1500}},  // the window manager answers meanwhile
      step("maximized", "plugin:window|is_maximized"),
      step("no-window", "plugin:window|minimize", {{"label", "nope"}}),
      step("window-title", "plugin:window|title"),
      step("devtools", "plugin:webview|internal_toggle_devtools"),
  }));
  auto value = [&](const std::string& name) {
    auto r = run.report(name);
    EXPECT_EQ(r["ok"], true) << name << ": " << r.dump();
    return r["value"];
  };
  EXPECT_EQ(value("join"), "/a/c");
  EXPECT_EQ(value("app-data").get<std::string>().rfind((run.app->home() / "data").string(), 0), 0u) << value("app-data");
  EXPECT_FALSE(value("name").get<std::string>().empty());
  EXPECT_EQ(value("image-size").dump(), R"({"width":1,"height":1})");
  EXPECT_EQ(run.error("bad-image"),
            "invalid args `rid` for command `plugin:image|size`: invalid type: string \"1\", expected u64");
  EXPECT_EQ(value("autostart-state"), true);
  EXPECT_EQ(run.error("http-plain"), "url http://127.0.0.1:1/x is not allowed by the scope of this call");
  EXPECT_EQ(run.error("http-crlf"), "invalid header \"X-A\"");
  EXPECT_EQ(value("maximized"), true);
  EXPECT_EQ(run.error("no-window"), (json::Value{{"code", "window_label"}, {"message", "no window labelled nope"}}));
  EXPECT_EQ(run.error("window-title")["code"], "unavailable");
  EXPECT_EQ(run.error("devtools")["code"], "debug_disabled");

  // The entry the session manager starts: valid, and starting the client hidden.
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(run.app->home() / "config/autostart")) entries.push_back(e.path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].extension(), ".desktop");
  auto text = fs::read_file(entries[0]);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(" --hidden\n"), std::string::npos) << *text;
  auto valid = run_tool({"desktop-file-validate", entries[0].string()}, {});
  EXPECT_TRUE(valid) << "desktop-file-validate refused the entry";
}

}  // namespace
}  // namespace ostrel::e2e
