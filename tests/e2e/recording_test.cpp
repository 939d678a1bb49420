// Recording control through the real app and bridge: bad input, missing recordings,
// permissions, and a recording under a private PulseAudio server and a private
// PipeWire stack.
#include "script_run.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ostrel::e2e {
namespace {

// The name is the key for reading the result back: a step named "stop" is looked up with
// run.report("stop") or run.error("stop"), so names must be unique within one script.
json::Value step(const std::string& name, const char* command, json::Value args) {
  return script_step(name, command, std::move(args));
}

// An entry with neither name nor command, so there is no report to read for it; it only puts time
// between the steps around it.
json::Value pause_ms(int ms) { return json::Value{{"sleepMs", ms}}; }

// The app hears the private sound server this process started.
AppOptions with_sound() {
  AppOptions options;
  // PULSE_SERVER must be set by now, because getenv gives null for an unset variable and a string
  // cannot be made from null. The tests therefore start their server and assert that it came up
  // before they call this.
  options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  return options;
}

// Runs both tables and a few harmless queries as one script in one app, then compares each report.
// Rejected arguments come back as a plain string, while a command that ran and failed gives an
// object with a code and a message, hence the two tables.
TEST(RecordingCommands, BadArgumentsAndMissingRecordingsChangeNothing) {
  struct Bad {
    const char* command;
    json::Value args;
    // Null where the exact wording is not pinned; the check then only asks that the error is a
    // string.
    const char* text;
  } bad[] = {
      {"recording_start", json::Value::object(),
       "invalid args `args` for command `recording_start`: command recording_start missing required key args"},
      {"recording_start",
       {{"args", {{"micDeviceId", "m"}}}},
       "invalid args `args` for command `recording_start`: missing field `mode`"},
      {"recording_start",
       {{"args", json::Value::array({"system"})}},
       "invalid args `args` for command `recording_start`: invalid length 1, expected struct StartArgs with 5 elements"},
      {"recording_stop",
       {{"id", 5}},
       "invalid args `id` for command `recording_stop`: invalid type: integer `5`, expected a string"},
      {"recording_pause", json::Value::object(),
       "invalid args `id` for command `recording_pause`: command recording_pause missing required key id"},
      {"recording_resume",
       {{"id", nullptr}},
       "invalid args `id` for command `recording_resume`: invalid type: null, expected a string"},
      {"recordings_get", json::Value::object(),
       "invalid args `id` for command `recordings_get`: command recordings_get missing required key id"},
      {"recordings_rename",
       {{"id", "x"}},
       "invalid args `title` for command `recordings_rename`: command recordings_rename missing required key title"},
      {"recordings_set_folder",
       {{"id", "x"}, {"folderId", 3}},
       "invalid args `folderId` for command `recordings_set_folder`: invalid type: integer `3`, expected a string"},
      {"recordings_reveal",
       {{"id", true}},
       "invalid args `id` for command `recordings_reveal`: invalid type: boolean `true`, expected a string"},
      {"recordings_delete", json::Value::object(),
       "invalid args `id` for command `recordings_delete`: command recordings_delete missing required key id"},
      {"recordings_recover",
       {{"id", "x"}, {"save", "yes"}},
       "invalid args `save` for command `recordings_recover`: invalid type: string \"yes\", expected a boolean"},
      {"permission_status", json::Value::object(),
       "invalid args `kind` for command `permission_status`: command permission_status missing required key kind"},
      {"permission_request",
       {{"kind", "camera"}},
       "invalid args `kind` for command `permission_request`: unknown variant `camera`, expected one of "
       "`microphone` or `system_audio`"},
      {"permission_open_settings", {{"kind", 1}}, nullptr},
  };
  json::Value steps = json::Value::array();
  // The index ties a report to its row: the third row runs as "bad-2" and is looked up under that
  // name below, so rows can be added or moved without renaming anything.
  for (std::size_t i = 0; i < std::size(bad); ++i)
    steps.push_back(step("bad-" + std::to_string(i), bad[i].command, bad[i].args));
  // Commands whose arguments are well formed but which cannot do their work. Stop and pause look
  // for a running recording and answer recording.not_found; the commands on saved recordings
  // answer store.not_found. The last row is about an unsupported feature, not a missing id.
  struct Missing {
    const char* name;
    const char* command;
    json::Value args;
    const char* code;
    const char* message;
  } missing[] = {
      {"stop", "recording_stop", {{"id", "nope"}}, "recording.not_found", "没有这个进行中的录音"},
      {"pause", "recording_pause", {{"id", "nope"}}, "recording.not_found", "没有这个进行中的录音"},
      {"rename", "recordings_rename", {{"id", "nope"}, {"title", "t"}}, "store.not_found", "找不到记录:nope"},
      {"folder", "recordings_set_folder", {{"id", "nope"}}, "store.not_found", "找不到记录:nope"},
      {"reveal", "recordings_reveal", {{"id", "nope"}}, "store.not_found", "录音不存在"},
      {"delete", "recordings_delete", {{"id", "nope"}}, "store.not_found", "nope"},
      {"recover", "recordings_recover", {{"id", "nope"}, {"save", true}}, "store.not_found", "nope"},
      {"settings",
       "permission_open_settings",
       {{"kind", "microphone"}},
       "audio.unsupported.not_implemented",
       "当前环境不支持该功能:NotImplemented"},
  };
  for (const auto& m : missing) steps.push_back(step(m.name, m.command, m.args));
  // Unlike the rows above, asking for an unknown id here is no error: the step succeeds with null.
  steps.push_back(step("get", "recordings_get", {{"id", "nope"}}));
  steps.push_back(step("list", "recordings_list", json::Value::object()));
  steps.push_back(step("clear", "recordings_clear_tracks", json::Value::object()));
  // The kind is given as an object with a single key and a null value, where the rejected request
  // above passed a bare string.
  steps.push_back(step("granted", "permission_request", {{"kind", {{"system_audio", nullptr}}}}));

  // start returns once the script has reported "done", so the lookups below read results that
  // already exist, and their order need not follow the script's.
  ScriptRun run;
  run.start(steps);
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    auto error = run.error("bad-" + std::to_string(i));
    if (bad[i].text) {
      EXPECT_EQ(error, bad[i].text) << bad[i].command;
    } else {
      EXPECT_TRUE(error.is_string()) << error.dump();
    }
  }
  for (const auto& m : missing) {
    auto error = run.error(m.name);
    EXPECT_EQ(error["code"], m.code) << m.name;
    EXPECT_EQ(error["message"], m.message) << m.name;
  }
  // Comparing the dumped text pins the whole answer, including the key order and the absence of
  // further fields.
  EXPECT_EQ(run.report("get").dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(run.report("list").dump(), R"({"ok":true,"value":[]})");
  EXPECT_EQ(run.report("clear").dump(), R"({"ok":true,"value":{"recordings":0,"freedBytes":0}})");
  EXPECT_EQ(run.report("granted").dump(), R"({"ok":true,"value":"granted"})");
  // None of the refused starts may leave a directory behind.
  EXPECT_FALSE(std::filesystem::exists(run.app->data_dir() / "recordings"));
}

// Holds no state; the parameter picks the sound server, so each test below runs once per kind.
class RecordingOnAServer : public ::testing::TestWithParam<audio::testing::ServerKind> {};

INSTANTIATE_TEST_SUITE_P(Servers, RecordingOnAServer, ::testing::ValuesIn(audio::testing::kServerKinds),
                         [](const auto& info) { return audio::testing::to_string(info.param); });

TEST_P(RecordingOnAServer, RecordsBothSourcesThroughTheBridge) {
  // Declared before the run so that it is destroyed after it: the app goes away first and never
  // loses its sound server while recording.
  auto server = audio::testing::sine_mic_server(GetParam());
  ASSERT_TRUE(server) << server.error();
  ScriptRun run;
  // The recording is never stopped here, so the list and the files are seen while it is in
  // progress. The list step comes after the second start, which lets it show that the refused
  // start added no entry.
  run.start(json::Value::array({
                step("start", "recording_start", {{"args", {{"mode", "both"}}}}),
                pause_ms(1500),
                step("again", "recording_start", {{"args", {{"mode", "mic"}}}}),
                step("list", "recordings_list", json::Value::object()),
                step("wrong-stop", "recording_stop", {{"id", "not-the-active-one"}}),
            }),
            json::Value::array({"recording://state", "recording://level"}), with_sound());

  auto id = run.report("start")["value"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  auto state = run.report("event:recording://state");
  EXPECT_EQ(state.dump(), R"({"sessionId":")" + id + R"(","type":"state","state":"starting"})");
  auto level = run.report("event:recording://level");
  // Only the id and the type are compared, as the measured level itself varies from run to run.
  EXPECT_EQ(level["sessionId"], id);
  EXPECT_EQ(level["type"], "level");
  EXPECT_EQ(run.error("again")["code"], "recording.already_running");
  // A recording is running at this point, yet an id that is not its own is refused.
  EXPECT_EQ(run.error("wrong-stop")["code"], "recording.not_found");
  auto list = run.report("list")["value"];
  // Fatal on a mismatch, because the next lines index the first entry.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["status"], "recording");
  // Mode "both" writes one file per source, in a directory named after the recording's id.
  EXPECT_TRUE(std::filesystem::exists(run.app->data_dir() / "recordings" / id / "mic.wav"));
  EXPECT_TRUE(std::filesystem::exists(run.app->data_dir() / "recordings" / id / "system.wav"));
}

TEST_P(RecordingOnAServer, PauseResumeAndStopGiveAReadyRecording) {
  auto server = audio::testing::sine_mic_server(GetParam());
  ASSERT_TRUE(server) << server.error();
  ScriptRun run;
  // "$start" refers to the value returned by the step named "start", since the id is not known
  // when the script is written. The second pause comes while the first still holds, and the resume
  // after it must work all the same.
  run.start(json::Value::array({
                step("start", "recording_start", {{"args", {{"mode", "both"}}}}),
                pause_ms(1000),
                step("pause", "recording_pause", {{"id", "$start"}}),
                step("pause-again", "recording_pause", {{"id", "$start"}}),
                pause_ms(500),
                step("resume", "recording_resume", {{"id", "$start"}}),
                pause_ms(1000),
                step("stop", "recording_stop", {{"id", "$start"}}),
                step("get", "recordings_get", {{"id", "$start"}}),
            }),
            json::Value::array({"recording://state", "recordings://updated"}), with_sound());

  auto id = run.report("start")["value"].get<std::string>();
  EXPECT_EQ(run.report("pause").dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(run.error("pause-again")["code"], "audio.invalid_state");
  EXPECT_EQ(run.report("resume").dump(), R"({"ok":true,"value":null})");
  auto stopped = run.report("stop")["value"];
  EXPECT_EQ(stopped["id"], id);
  EXPECT_EQ(stopped["status"], "ready");
  EXPECT_EQ(stopped["mode"], "both");
  ASSERT_EQ(stopped["tracks"].size(), 2u);
  // The script sleeps 1000 ms before the pause and 1000 ms after the resume, so roughly 2000 ms
  // are recorded. The lower bound leaves about half of that as slack for slow starts.
  EXPECT_GT(stopped["durationMs"].get<std::int64_t>(), 1000);
  // The finished recording is then transcoded in the background: "upload.mp3" takes the
  // place of the mixed WAV.
  auto mixed = std::filesystem::path(stopped["mixedPath"].get<std::string>());
  // This event may arrive after the script's "done", hence the long wait of its own. The file
  // checks below depend on it, because until then the mixed WAV may still be in place.
  EXPECT_EQ(run.app->wait_for_report("event:recordings://updated", 60s), json::Value(id));
  EXPECT_TRUE(std::filesystem::exists(mixed.parent_path() / "upload.mp3"));
  EXPECT_FALSE(std::filesystem::exists(mixed)) << mixed;
  // The script asked for this right after the stop, so it shows the saved status without waiting
  // for the transcoding.
  EXPECT_EQ(run.report("get")["value"]["status"], "ready");
}

}  // namespace
}  // namespace ostrel::e2e
