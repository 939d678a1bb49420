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
  std::expected<audio::testing::PulseServer, std::string> server = audio::testing::sine_mic_server();
  meeting::testing::FakeApps fakes{{"wemeet"}};
  std::optional<audio::testing::Child> wemeet;

  void start() {
    ASSERT_TRUE(server) << server.error();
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
  EXPECT_TRUE(
      run_tool({"xprop", "-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(pid)}, env));
  EXPECT_TRUE(run_tool({"xprop", "-id", id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", net_name}, env));
  return window;
}

json::Value wait_event(const std::string& name, const char* event) {
  return json::Value{{"name", name}, {"event", event}};
}

// The prompt reaches the web application and the desktop's notification server;
// accepting it records the meeting under its window's title. Detection started again,
// a recording started by hand while the prompt waits takes the prompt too.
TEST(MeetingDetection, PromptsOnTheDesktopAndARecordingOfTheMeetingTakesItsTitleAndThePrompt) {
  Meeting meeting;
  ASSERT_NO_FATAL_FAILURE(meeting.start());
  SessionBus bus;
  TempDir temp;
  ScriptRun run;
  NotifyMonitor notes(bus, temp.path / "notify.txt");
  Child dunst({"dunst"}, {{"DISPLAY", run.display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
              temp.path / "dunst.txt");
  auto window = meeting_window(run.display, "wemeet-main", meeting.wemeet->pid(), "周会 - 腾讯会议");

  AppOptions options = meeting.options();
  options.bus = &bus;
  const json::Value enable{{"config", {{"enabled", true}}}};
  run.start(json::Value::array({
                script_step("initial", "meeting_is_running"),
                script_step("bad", "meeting_set_config", {{"config", {{"enabled", true}, {"action", "autostart"}}}}),
                script_step("after-bad", "meeting_get_config"),
                script_step("set", "meeting_set_config", enable),
                script_step("running", "meeting_is_running"),
                wait_event("detected", "meeting://detected"),
                script_step("pending", "meeting_pending"),
                script_step("programs", "meeting_running_programs"),
                script_step("accept", "meeting_accept"),
                // "starting", then "recording"; the row is written once the session records.
                wait_event("accepted-starting", "recording://state"),
                wait_event("accepted-recording", "recording://state"),
                pause_ms(1500),
                script_step("after-accept", "meeting_pending"),
                script_step("accepted", "recordings_list"),
                script_step("stop-accepted", "recording_stop", {{"id", "$accepted.0.id"}}),
                script_step("restart-off", "meeting_set_config", {{"config", {{"enabled", false}}}}),
                script_step("restart-on", "meeting_set_config", enable),
                wait_event("detected-again", "meeting://detected"),
                script_step("start", "recording_start", {{"args", {{"mode", "mic"}}}}),
                wait_event("ended", "meeting://ended"),
                script_step("after-start", "meeting_pending"),
                script_step("get", "recordings_get", {{"id", "$start"}}),
                script_step("stop", "recording_stop", {{"id", "$start"}}),
                script_step("off", "meeting_set_config", {{"config", {{"enabled", false}}}}),
                script_step("off-running", "meeting_is_running"),
            }),
            json::Value::array({"meeting://detected", "meeting://ended", "recording://state"}), std::move(options));

  EXPECT_EQ(run.report("initial").dump(), R"({"ok":true,"value":false})");
  EXPECT_EQ(run.error("bad"),
            "invalid args `config` for command `meeting_set_config`: field `action`: unknown "
            "variant `autostart`, expected one of `notify` or `auto_start`");
  EXPECT_EQ(run.report("after-bad")["value"].dump(),
            R"({"enabled":false,"action":"notify","mode":"both","autoStop":false})");
  EXPECT_EQ(run.report("running").dump(), R"({"ok":true,"value":true})");
  EXPECT_EQ(run.report("detected")["value"].dump(), kDetection);
  EXPECT_EQ(run.report("pending")["value"].dump(), kDetection);
  auto programs = run.report("programs")["value"];
  ASSERT_FALSE(programs.empty()) << programs.dump();
  EXPECT_EQ(programs[0].dump(), R"({"name":"wemeet","usingMic":true})");

  // Accepting takes the prompt and records the meeting under its window's title.
  EXPECT_EQ(run.report("accept").dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(run.report("accepted-recording")["value"]["state"], "recording");
  EXPECT_EQ(run.report("after-accept")["value"], json::Value());
  const json::Value accepted = run.report("accepted")["value"];
  ASSERT_EQ(accepted.size(), 1u) << accepted.dump();
  EXPECT_EQ(accepted[0]["title"], "周会");
  EXPECT_EQ(run.report("stop-accepted")["value"]["title"], "周会") << run.report("stop-accepted").dump();

  // A recording started while the prompt waits takes it out and ends the meeting for the
  // web application; it is named after the meeting's window too.
  EXPECT_EQ(run.report("detected-again")["value"].dump(), kDetection);
  ASSERT_TRUE(run.report("start")["ok"].get<bool>()) << run.report("start").dump();
  EXPECT_EQ(run.report("ended")["value"], json::Value());
  EXPECT_EQ(run.report("after-start")["value"], json::Value());
  EXPECT_EQ(run.report("get")["value"]["title"], "周会");
  EXPECT_EQ(run.report("stop")["value"]["title"], "周会");
  EXPECT_EQ(run.report("off-running").dump(), R"({"ok":true,"value":false})");

  // One notification a detection, with the app's name in the body.
  EXPECT_TRUE(eventually([&] { return notes.count("Meeting detected") == 2; }, 10s)) << notes.text();
  EXPECT_EQ(notes.count("腾讯会议 is using your microphone. Open the tray menu to record it."), 2u) << notes.text();
}

const json::Value kAutoStop{
    {"config", {{"enabled", true}, {"action", "auto_start"}, {"mode", "mic"}, {"autoStop", true}}}};

// The fake meeting with its window "评审 - 腾讯会议" on a display of its own, and the
// client running `steps` there, reporting the meeting's and the recordings' events.
struct AutoStopRun {
  Meeting meeting;
  Display display;
  Child window;
  std::optional<AppProcess> app;

  void start(json::Value steps) {
    ASSERT_NO_FATAL_FAILURE(meeting.start());
    window = meeting_window(display, "wemeet-review", meeting.wemeet->pid(), "评审 - 腾讯会议");
    json::Value config{{"mode", "script"},
                       {"steps", std::move(steps)},
                       {"listen", json::Value::array({"meeting://detected", "meeting://ended", "recording://state",
                                                      "recording://finished"})}};
    AppOptions options = meeting.options();
    options.display = &display;
    options.config = config.dump();
    app.emplace(kE2eApp, std::move(options));
  }
};

TEST(MeetingDetection, AutoStartRecordsAConfidentMeetingAndItsEndStopsThatRecording) {
  AutoStopRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(json::Value::array({
      script_step("set", "meeting_set_config", kAutoStop),
      wait_event("detected", "meeting://detected"),
      wait_event("starting", "recording://state"),
      wait_event("recording", "recording://state"),
      pause_ms(1500),
      script_step("list", "recordings_list"),
      script_step("pending", "meeting_pending"),
      wait_event("ended", "meeting://ended"),
      wait_event("finished", "recording://finished"),
      script_step("after", "recordings_get", {{"id", "$list.0.id"}}),
  })));
  AppProcess& app = *run.app;

  auto list = app.wait_for_report("list", 90s);
  ASSERT_TRUE(list) << app.log_text();
  EXPECT_EQ((*app.wait_for_report("detected", 1s))["value"].dump(), kDetection);
  EXPECT_EQ((*app.wait_for_report("recording", 1s))["value"]["state"], "recording");
  ASSERT_EQ((*list)["value"].size(), 1u) << list->dump();
  EXPECT_EQ((*list)["value"][0]["title"], "评审");
  EXPECT_EQ((*list)["value"][0]["status"], "recording");
  // Detection recorded at once: no prompt waits.
  EXPECT_EQ((*app.wait_for_report("pending", 1s))["value"], json::Value());

  // The meeting program goes away; ten seconds later its meeting has ended, and the
  // recording it started is stopped and saved.
  run.meeting.wemeet.reset();
  ASSERT_TRUE(app.wait_for_report("done", 90s)) << app.log_text();
  const json::Value finished = (*app.wait_for_report("finished", 1s))["value"];
  EXPECT_EQ(finished["id"], (*list)["value"][0]["id"]) << finished.dump();
  EXPECT_EQ(finished["title"], "评审");
  EXPECT_NE((*app.wait_for_report("after", 1s))["value"]["status"], "recording");
}

// A recording the user started is theirs: a meeting during it is not reported, and the
// meeting's end, reported still, leaves it running.
TEST(MeetingDetection, AMeetingsEndLeavesARecordingStartedByHand) {
  AutoStopRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(json::Value::array({
      script_step("start", "recording_start", {{"args", {{"mode", "mic"}}}}),
      script_step("set", "meeting_set_config", kAutoStop),
      pause_ms(9000),
      script_step("list", "recordings_list"),
      wait_event("ended", "meeting://ended"),
      pause_ms(3000),
      script_step("after", "recordings_get", {{"id", "$start"}}),
      script_step("stop", "recording_stop", {{"id", "$start"}}),
  })));
  AppProcess& app = *run.app;

  auto list = app.wait_for_report("list", 90s);
  ASSERT_TRUE(list) << app.log_text();
  ASSERT_TRUE((*app.wait_for_report("start", 1s))["ok"].get<bool>()) << app.log_text();
  ASSERT_EQ((*list)["value"].size(), 1u) << list->dump();
  run.meeting.wemeet.reset();
  ASSERT_TRUE(app.wait_for_report("done", 90s)) << app.log_text();
  EXPECT_EQ((*app.wait_for_report("after", 1s))["value"]["status"], "recording");
  EXPECT_TRUE((*app.wait_for_report("stop", 1s))["ok"].get<bool>());
  const std::string log = app.log_text();
  EXPECT_EQ(log.find("E2E event:meeting://detected"), std::string::npos);
  EXPECT_EQ(log.find("E2E event:recording://finished"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::e2e
