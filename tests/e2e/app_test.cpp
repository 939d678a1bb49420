// The real client under a private X display, driven by the test pages through the
// real bridge.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <sstream>

namespace ostrel::e2e {
namespace {

const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00"
    "\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80\xeb\x47"
    "\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

constexpr const char* kInside = "data/app.ostrel.client/recordings/r1/cover.png";
constexpr const char* kOutside = "data/app.ostrel.client/private.png";

// One run of the page's bridge checks (without a session bus: an ordinary instance).
class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new Display;
    AppOptions options;
    options.display = display_;
    options.config =
        std::string(R"({"mode":"bridge","inside":"$HOME/)") + kInside + R"(","outside":"$HOME/)" + kOutside + R"("})";
    options.files = {{kInside, kPng}, {kOutside, kPng}};
    app_ = new AppProcess(kE2eApp, options);
  }
  static void TearDownTestSuite() {
    delete app_;
    delete display_;
  }
  // A missing report shows all the client wrote: its log and, after a crash, why.
  static json::Value report(std::string_view name) {
    auto value = app_->wait_for_report(name);
    EXPECT_TRUE(value) << "no report " << name << "\n" << app_->output_text();
    return value.value_or(json::Value());
  }
  static Display* display_;
  static AppProcess* app_;
};
Display* Bridge::display_ = nullptr;
AppProcess* Bridge::app_ = nullptr;

TEST_F(Bridge, BootConfiguresTheWebViewAgent) {
  auto ready = report("ready");
  auto agent = ready["userAgent"].get<std::string>();
  EXPECT_TRUE(agent.ends_with(" Ostrel-Client/1.0.0")) << agent;
  EXPECT_EQ(agent.find("Ostrel-Client/"), agent.rfind("Ostrel-Client/")) << "the agent grew on reload: " << agent;
  EXPECT_EQ(ready["agents"]["webview"], agent);
  EXPECT_EQ(ready["agents"]["token"], "Ostrel-Client/1.0.0");
}

TEST_F(Bridge, RejectionsCarryTheExactTextsAndErrorObjects) {
  EXPECT_EQ(report("unknown")["error"], "Command no_such_command not found");
  EXPECT_EQ(report("bad-arg")["error"],
            "invalid args `base` for command `configure_user_agent`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(report("missing-arg")["error"],
            "invalid args `code` for command `debug_enable`: command debug_enable missing required key code");
  auto error = report("command-error")["error"];
  EXPECT_EQ(error.dump(), R"({"code":"debug_invalid_code","message":"调试口令不正确"})");
  EXPECT_EQ(report("devtools")["error"]["code"], "debug_disabled");
  EXPECT_EQ(report("invalid-agent")["error"]["code"], "user_agent.invalid");
}

TEST_F(Bridge, ConcurrentAsyncCallsBothSettle) {
  auto both = report("concurrent");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["value"]["webview"], "First/1 Ostrel-Client/1.0.0");
  EXPECT_EQ(both[1]["value"]["webview"], "Second/2 Ostrel-Client/1.0.0");
}

TEST_F(Bridge, RoutePathsServeTheEntryPageWithItsPolicy) {
  auto route = report("route");
  EXPECT_EQ(route["status"], 200);
  EXPECT_TRUE(route["entry"].get<bool>());
  auto csp = route["csp"].get<std::string>();
  EXPECT_NE(csp.find("script-src 'self' 'unsafe-eval' 'sha256-"), std::string::npos) << csp;
  auto callback_csp = report("callback-page")["csp"].get<std::string>();
  // The callback page adds its inline script's hash to the script assets' hash.
  auto count = [](const std::string& text) {
    std::size_t n = 0;
    for (auto at = text.find("'sha256-"); at != std::string::npos; at = text.find("'sha256-", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(callback_csp), count(csp) + 1) << callback_csp;
}

TEST_F(Bridge, AssetSchemeServesOnlyTheAllowedRootsWithRanges) {
  EXPECT_EQ(report("asset-inside"), "loaded");
  EXPECT_EQ(report("asset-outside"), "failed");
  auto ranged = report("asset-range");
  EXPECT_EQ(ranged["status"], 206) << ranged.dump();
  EXPECT_EQ(ranged["range"], "bytes 1-3/70");
  EXPECT_EQ(ranged["length"], 3);
}

// A running instance on a private session bus, and second launches against it.
class SecondLaunch : public ::testing::Test {
 protected:
  static AppOptions idle(const Display& display, const SessionBus& bus) {
    AppOptions options;
    options.display = &display;
    options.bus = &bus;
    options.config = R"({"mode":"idle"})";
    return options;
  }
  Display display_;
  SessionBus bus_;
  AppProcess app_{kE2eApp, idle(display_, bus_)};
};

TEST_F(SecondLaunch, ForwardsTheDeepLinkAndShowsTheRunningWindow) {
  ASSERT_TRUE(app_.wait_for_report("ready")) << app_.log_text();
  ASSERT_TRUE(eventually([&] { return app_.main_window_viewable() == true; }, 90s));
  const std::map<std::string, std::string> env{{"DISPLAY", display_.name()}, {"PATH", std::getenv("PATH")}};
  auto main = main_window_id(env);
  ASSERT_TRUE(main);
  ASSERT_TRUE(run_tool({"xdotool", "windowminimize", *main}, env));
  ASSERT_TRUE(eventually([&] { return app_.main_window_viewable() == false; }, 90s));

  EXPECT_EQ(app_.launch_again({"ostrel://callback?code=secret#frag"}), 0);

  auto line = app_.wait_for_log("收到深链:");
  ASSERT_TRUE(line) << app_.log_text();
  EXPECT_TRUE(std::regex_match(
      *line,
      std::regex(
          R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ostrel_client_lib\]\[INFO\] 收到深链:ostrel://callback)")))
      << *line;
  auto payload = app_.wait_for_report("deep-link");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->dump(), R"(["ostrel://callback?code=secret#frag"])");
  EXPECT_TRUE(eventually([&] { return app_.main_window_viewable() == true; }, 90s));
  // Only the page's own report holds the whole URL; no native record does.
  std::istringstream log(app_.log_text());
  for (std::string l; std::getline(log, l);) {
    if (l.find("[e2e]") == std::string::npos) {
      EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    }
  }
}

TEST_F(SecondLaunch, TwoArgumentsShowTheWindowWithoutADeepLink) {
  ASSERT_TRUE(app_.wait_for_report("ready")) << app_.log_text();
  EXPECT_EQ(app_.launch_again({"--hidden", "ostrel://callback"}), 0);
  EXPECT_EQ(app_.launch_again({"ostrel://second"}), 0);
  auto line = app_.wait_for_log("收到深链:");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("ostrel://second"), std::string::npos) << "only the one-argument launch is a deep link";
}

TEST_F(SecondLaunch, AHungInstanceDoesNotHangTheSecondLaunch) {
  ASSERT_TRUE(app_.wait_for_report("ready")) << app_.log_text();
  ASSERT_EQ(::kill(app_.pid(), SIGSTOP), 0);
  auto status = app_.launch_again({"ostrel://while-stopped"});
  ::kill(app_.pid(), SIGCONT);
  EXPECT_EQ(status, 0);
}

// A session bus that takes connections and never answers (its daemon stopped): GIO,
// GTK and the accessibility bridge would each wait on it for ever. The start gives it up
// at the bound and runs as it does without a bus.
TEST(HungSessionBus, TheClientStartsWithoutIt) {
  Display display;
  SessionBus bus;
  ASSERT_EQ(::kill(bus.pid(), SIGSTOP), 0);
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.config = R"({"mode":"idle"})";
  AppProcess app(kE2eApp, options);
  const bool ready = app.wait_for_report("ready", 60s).has_value();
  const bool shown = ready && eventually([&] { return app.main_window_viewable() == true; }, 30s);
  ::kill(bus.pid(), SIGCONT);
  EXPECT_TRUE(ready) << app.log_text();
  EXPECT_TRUE(shown) << app.log_text();
}

// Without a home folder there is no log folder: building the application fails.
TEST(FatalStart, NoLogFolderEndsWithStatus101AndTheBuildMessage) {
  Display display;
  AppOptions options;
  options.display = &display;
  options.env = {{"HOME", ""}, {"XDG_DATA_HOME", ""}};
  AppProcess app(kE2eApp, options);
  EXPECT_EQ(app.wait_exit(90s), 101);
  EXPECT_NE(app.output_text().find("构建 Ostrel 客户端失败: no log folder"), std::string::npos) << app.output_text();
}

// A restart gives the bus name back before the new start claims it, so the restarted
// process is the instance that later launches reach.
TEST(Restart, TheRestartedProcessOwnsTheInstanceName) {
  Display display;
  SessionBus bus;
  AppOptions options;
  options.display = &display;
  options.bus = &bus;
  options.config = R"({"mode":"restart"})";
  AppProcess app(kE2eApp, options);
  auto declined = app.wait_for_report("restart");
  ASSERT_TRUE(declined) << app.log_text();
  EXPECT_EQ((*declined)["error"]["code"], "e2e.restarted");
  EXPECT_FALSE(app.wait_exit(0ms)) << "the process ended instead of starting again";

  EXPECT_EQ(app.launch_again({"ostrel://after-restart"}), 0);
  auto line = app.wait_for_log("收到深链:ostrel://after-restart");
  EXPECT_TRUE(line) << app.log_text();
}

}  // namespace
}  // namespace ostrel::e2e
