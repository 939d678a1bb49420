// Meeting detection through the real app and bridge: a copy of pacat named like a
// meeting program records from a private PulseAudio server, and an xmessage window on
// the app's X display claims that program's pid and carries the meeting's title.
#include "harness.hpp"
#include "script_run.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/meeting/testing/fake_apps.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ostrel::e2e {
namespace {

constexpr const char* kDetection = R"({"appId":"tencent-meeting","appName":"腾讯会议","confidence":"high"})";

json::Value pause_ms(int ms) { return json::Value{{"sleepMs", ms}}; }

// The sound server with a default source, and "wemeet" recording from it.
struct Meeting {
  std::expected<audio::testing::PulseServer, std::string> server = audio::testing::PulseServer::start();
  meeting::testing::FakeApps fakes{{"wemeet"}};
  std::optional<audio::testing::Child> wemeet;

  void start() {
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE(server->add_sine_source("sinemic", 440));
    ASSERT_TRUE(server->pactl({"set-default-source", "sinemic"}));
    auto child = fakes.record("wemeet", "sinemic");
    ASSERT_TRUE(child) << child.error();
    wemeet.emplace(std::move(*child));
  }
  AppOptions options() const {
    AppOptions options;
    options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
    return options;
  }
};

// An xmessage window titled `wm_name` whose _NET_WM_PID is `pid` and whose _NET_WM_NAME
// is `net_name`, once the window manager lists it.
Child meeting_window(const Display& display, const std::string& wm_name, pid_t pid, const std::string& net_name) {
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}, {"LC_ALL", "C.UTF-8"}};
  Child window({"xmessage", "-title", wm_name, "-geometry", "+10+10", "meeting"}, env);
  std::string id;
  EXPECT_TRUE(eventually(
      [&] {
        auto info = run_tool({"xwininfo", "-name", wm_name}, env);
        auto at = info ? info->find("Window id: ") : std::string::npos;
        if (at == std::string::npos) return false;
        id = info->substr(at + 11, info->find(' ', at + 11) - at - 11);
        return true;
      },
      15s))
      << wm_name;
  EXPECT_TRUE(run_tool({"xprop", "-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(pid)}, env));
  EXPECT_TRUE(run_tool({"xprop", "-id", id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", net_name}, env));
  return window;
}

TEST(MeetingDetection, PromptsForTheMeetingAndARecordingTakesItsTitleAndThePrompt) {
  Meeting meeting;
  ASSERT_NO_FATAL_FAILURE(meeting.start());
  ScriptRun run;
  auto window = meeting_window(run.display, "wemeet-main", meeting.wemeet->pid(), "周会 - 腾讯会议");

  run.start(json::Value::array({
                script_step("initial", "meeting_is_running"),
                script_step("bad", "meeting_set_config", {{"config", {{"enabled", true}, {"action", "autostart"}}}}),
                script_step("after-bad", "meeting_get_config"),
                script_step("set", "meeting_set_config", {{"config", {{"enabled", true}}}}),
                script_step("running", "meeting_is_running"),
                pause_ms(9000),
                script_step("pending", "meeting_pending"),
                script_step("programs", "meeting_running_programs"),
                script_step("start", "recording_start", {{"args", {{"mode", "mic"}}}}),
                pause_ms(1000),
                script_step("after-start", "meeting_pending"),
                script_step("get", "recordings_get", {{"id", "$start"}}),
                script_step("stop", "recording_stop", {{"id", "$start"}}),
                script_step("off", "meeting_set_config", {{"config", {{"enabled", false}}}}),
                script_step("off-running", "meeting_is_running"),
            }),
            json::Value::array({"meeting://detected", "meeting://ended"}), meeting.options());

  EXPECT_EQ(run.report("initial").dump(), R"({"ok":true,"value":false})");
  EXPECT_EQ(run.error("bad"), "invalid args `config` for command `meeting_set_config`: field `action`: unknown "
                              "variant `autostart`, expected one of `notify` or `auto_start`");
  EXPECT_EQ(run.report("after-bad")["value"].dump(),
            R"({"enabled":false,"action":"notify","mode":"both","autoStop":false})");
  EXPECT_EQ(run.report("running").dump(), R"({"ok":true,"value":true})");
  EXPECT_EQ(run.report("event:meeting://detected").dump(), kDetection);
  EXPECT_EQ(run.report("pending")["value"].dump(), kDetection);
  auto programs = run.report("programs")["value"];
  ASSERT_FALSE(programs.empty()) << programs.dump();
  EXPECT_EQ(programs[0].dump(), R"({"name":"wemeet","usingMic":true})");

  // A recording started while the prompt waits takes it out and ends the meeting for the
  // web application; it is named after the meeting's window.
  ASSERT_TRUE(run.report("start")["ok"].get<bool>()) << run.report("start").dump();
  EXPECT_EQ(run.report("after-start")["value"], json::Value());
  EXPECT_EQ(run.report("event:meeting://ended"), json::Value());
  EXPECT_EQ(run.report("get")["value"]["title"], "周会");
  EXPECT_EQ(run.report("stop")["value"]["title"], "周会");
  EXPECT_EQ(run.report("off-running").dump(), R"({"ok":true,"value":false})");
}

TEST(MeetingDetection, AutoStartRecordsAConfidentMeetingAndReportsItsEnd) {
  Meeting meeting;
  ASSERT_NO_FATAL_FAILURE(meeting.start());
  Display display;
  auto window = meeting_window(display, "wemeet-auto", meeting.wemeet->pid(), "评审 - 腾讯会议");

  json::Value steps = json::Value::array({
      script_step("set", "meeting_set_config",
                  {{"config", {{"enabled", true}, {"action", "auto_start"}, {"mode", "mic"}, {"autoStop", true}}}}),
      pause_ms(10000),
      script_step("list", "recordings_list"),
      script_step("pending", "meeting_pending"),
      pause_ms(25000),
  });
  json::Value config{{"mode", "script"},
                     {"steps", steps},
                     {"listen", json::Value::array({"meeting://detected", "meeting://ended", "recording://state"})}};
  AppOptions options = meeting.options();
  options.display = &display;
  options.config = config.dump();
  AppProcess app(kE2eApp, std::move(options));

  auto list = app.wait_for_report("list", 90s);
  ASSERT_TRUE(list) << app.log_text();
  EXPECT_EQ(app.wait_for_report("event:meeting://detected", 1s)->dump(), kDetection);
  ASSERT_EQ((*list)["value"].size(), 1u) << list->dump();
  EXPECT_EQ((*list)["value"][0]["title"], "评审");
  EXPECT_EQ((*list)["value"][0]["status"], "recording");
  // Detection recorded at once: no prompt waits.
  EXPECT_EQ((*app.wait_for_report("pending", 1s))["value"], json::Value());

  // The meeting program goes away; ten seconds later its meeting has ended.
  meeting.wemeet.reset();
  auto ended = app.wait_for_report("event:meeting://ended", 30s);
  ASSERT_TRUE(ended) << app.log_text();
  EXPECT_EQ(*ended, json::Value());
  EXPECT_TRUE(app.wait_for_report("done", 60s));
}

}  // namespace
}  // namespace ostrel::e2e
