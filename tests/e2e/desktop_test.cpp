// The client as the desktop sees it: one name for its windows, its desktop entry and
// its bus name, and the deep-link scheme's handler that a client run from its build
// folder registers for the user, in a private XDG data and configuration home.
#include "harness.hpp"

#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>

namespace ostrel::e2e {
namespace {

TEST(DesktopIdentity, WindowClassAndApplicationIdAreTheDesktopEntrysName) {
  Display display;
  SessionBus bus;
  AppProcess app(kE2eApp, {.display = &display, .bus = &bus});
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  std::optional<std::string> main;
  ASSERT_TRUE(eventually([&] { return (main = main_window_id(env)).has_value(); }, 60s)) << app.output_text();
  const std::string props = run_tool({"xprop", "-id", *main, "WM_CLASS", "_GTK_APPLICATION_ID"}, env).value_or("");
  EXPECT_NE(props.find(R"(WM_CLASS(STRING) = "app.ostrel.client", "app.ostrel.client")"), std::string::npos) << props;
  EXPECT_NE(props.find(R"(_GTK_APPLICATION_ID(UTF8_STRING) = "app.ostrel.client")"), std::string::npos) << props;
  // The single instance still answers under that name: a second start hands over and ends.
  EXPECT_EQ(app.launch_again({"ostrel://callback"}), 0);
  EXPECT_TRUE(app.wait_for_log("收到深链:ostrel://callback", 30s)) << app.log_text();
}

// A program that a feature runs, missing from PATH: the start says once which feature
// is off and which package brings the program.
TEST(DesktopPrograms, AMissingProgramIsLoggedOnceAtStart) {
  const std::string line = "未找到程序 pactl(软件包 pulseaudio-utils):会议检测";
  Display display;
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "pactl on PATH" : "no pactl on PATH");
    AppOptions options{.display = &display, .config = R"({"mode":"idle"})"};
    if (!present) options.env["PATH"] = "/nonexistent";
    AppProcess app(kE2eApp, options);
    ASSERT_TRUE(app.wait_for_report("ready", 60s)) << app.log_text();
    const std::string log = app.log_text();
    const auto first = log.find(line);
    EXPECT_EQ(first != std::string::npos, !present) << log;
    if (first != std::string::npos) {
      const auto start = log.rfind('\n', first) + 1;
      EXPECT_NE(log.substr(start, first - start).find("[WARN]"), std::string::npos) << log.substr(start, first - start);
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged more than once";
    }
  }
}

// The handler GIO finds for `type` in the app's home: the first line of `gio mime`.
std::string mime_default(const AppProcess& app, const std::string& type) {
  const auto out = run_tool({"gio", "mime", type}, {{"LC_ALL", "C.UTF-8"},
                                                    {"HOME", app.home().string()},
                                                    {"XDG_DATA_HOME", (app.home() / "data").string()},
                                                    {"XDG_CONFIG_HOME", (app.home() / "config").string()}});
  return out ? out->substr(0, out->find('\n')) : "";
}

TEST(DesktopSchemeHandler, ABuildFolderClientBecomesTheHandlerOnlyWhereThereIsNone) {
  const std::string ours = "data/applications/app.ostrel.client.build.desktop";
  const std::string exec = std::string("Exec=") + kE2eApp + " %u\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* log;      // what the start reports once it has decided
    bool ours_after;      // our entry exists and names this executable
    std::string handler;  // the handler `gio mime` names afterwards
  } cases[] = {
      {"none yet",
       {},
       "已为本用户登记 ostrel 链接的处理程序 app.ostrel.client.build.desktop",
       true,
       "app.ostrel.client.build.desktop"},
      {"the user's own", browser_handoff_files("/usr/bin/true", "/usr/bin/true"),
       "ostrel 链接已有处理程序 ostrel-e2e-client.desktop, 保持不变", false, "ostrel-e2e-client.desktop"},
      {"ours from a build folder since moved",
       {{ours,
         "[Desktop Entry]\nType=Application\nName=Ostrel\nExec=/gone/ostrel-client %u\nNoDisplay=true\n"
         "MimeType=x-scheme-handler/ostrel;\n"},
        {"config/mimeapps.list", "[Default Applications]\nx-scheme-handler/ostrel=app.ostrel.client.build.desktop\n"}},
       nullptr,
       true,
       "app.ostrel.client.build.desktop"},
  };
  Display display;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppProcess app(kE2eApp, {.display = &display, .files = c.files});
    if (c.log) {
      ASSERT_TRUE(app.wait_for_log(c.log, 60s)) << app.log_text() << app.output_text();
    } else {
      ASSERT_TRUE(eventually(
          [&] { return fs::read_file(app.home() / ours).value_or("").find(exec) != std::string::npos; }, 60s))
          << fs::read_file(app.home() / ours).value_or("") << app.log_text();
    }
    const auto entry = fs::read_file(app.home() / ours);
    EXPECT_EQ(entry && entry->find(exec) != std::string::npos, c.ours_after) << entry.value_or("");
    if (c.ours_after) {
      EXPECT_TRUE(run_tool({"desktop-file-validate", (app.home() / ours).string()}, {}));
      EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/ostrel;\n"), std::string::npos) << *entry;
      EXPECT_NE(entry->find("\nNoDisplay=true\n"), std::string::npos) << *entry;
    }
    EXPECT_TRUE(mime_default(app, "x-scheme-handler/ostrel").ends_with(": " + c.handler))
        << mime_default(app, "x-scheme-handler/ostrel");
  }
}

}  // namespace
}  // namespace ostrel::e2e
