// Recording against a private PulseAudio server and a real store file.
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/recorder/control.hpp"
#include "ostrel/recorder/library.hpp"

#include "events.hpp"
#include "fixture.hpp"
#include "sound_server.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <latch>
#include <regex>
#include <thread>

namespace ostrel::recorder {
namespace {

using namespace std::chrono_literals;

// Drives real starts and stops through one library context and collects what its hooks report. The
// hooks capture members of this fixture, so no recording may outlive it.
class Recording : public testing::WithSoundServer {
 protected:
  void SetUp() override {
    WithSoundServer::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before the test goes on.
    if (HasFatalFailure()) return;
    lib.ctx.emit = log.sink();
    lib.ctx.hooks.on_session_state = log.shell_sink();
    // Only notes the id, so a test can check that transcription was asked for, and how often,
    // without running any.
    lib.ctx.hooks.schedule_transcode = [this](const std::string& id) { transcoded.push_back(id); };
  }
  void TearDown() override {
    // A failed ASSERT leaves a test early, possibly with its recording still running. Stopping it
    // here ends it while the log and the library still exist; the result no longer matters.
    if (auto id = lib.ctx.state->active_id()) (void)stop_recording(lib.ctx, *id);
  }

  // The text must be valid start arguments, since the result is dereferenced unchecked.
  StartArgs args(const char* json) { return *json::read<StartArgs>(json::Value::parse(json)); }
  std::vector<std::filesystem::path> folders() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code, a root that does not exist yields an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(lib.root(), ec)) out.push_back(e.path());
    return out;
  }
  // Keeps the order in which the object yields its keys, so comparing the result checks the order
  // of the payload's fields as well as their names.
  static std::vector<std::string> keys(const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.items()) out.push_back(k);
    return out;
  }

  testing::Library lib;
  testing::EventLog log;
  std::vector<std::string> transcoded;
};

// Takes any result type with an error that has a code and a message. A failed ASSERT leaves only
// this helper, so the calling test carries on.
void expect_error(const auto& r, const std::string& code, const std::string& message) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

TEST_F(Recording, BothSourcesRecordPauseResumeAndStopReady) {
  auto id = start_recording(lib.ctx, args(R"({"mode":"both"})"));
  ASSERT_TRUE(id.has_value()) << id.error().code << " " << id.error().message;
  EXPECT_EQ(id->size(), 36u);
  // No wait is needed: both states have been emitted by the time the start returns.
  EXPECT_EQ(log.states(), (std::vector<std::string>{"starting", "recording"}));
  EXPECT_EQ(keys(log.events().front().payload), (std::vector<std::string>{"sessionId", "type", "state"}));
  EXPECT_EQ(log.events().front().payload["sessionId"], *id);
  EXPECT_EQ(lib.ctx.state->session_state(), audio::SessionState::Recording);
  EXPECT_EQ(lib.ctx.state->active_id(), *id);

  auto row = lib.get(*id);
  EXPECT_EQ(row.status, store::RecordingStatus::Recording);
  EXPECT_EQ(row.mode, "both");
  EXPECT_TRUE(std::regex_match(row.title, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)"))) << row.title;
  EXPECT_EQ(row.dir, (lib.root() / *id).string());

  for (const char* source : {"mic", "system"}) {
    // Levels arrive while recording runs, at no fixed moment, so each source gets a bounded wait
    // for its first one.
    ASSERT_TRUE(log.wait_for([&](const testing::Emitted& e) {
      return e.name == "recording://level" && e.payload["source"] == source;
    })) << source;
  }
  for (const auto& e : log.events())
    if (e.name == "recording://level") {
      EXPECT_EQ(keys(e.payload), (std::vector<std::string>{"sessionId", "type", "source", "rms", "peak"}));
      break;
    }

  // An unknown id is refused before the state matters, and the pause that follows shows the
  // running recording was not touched.
  expect_error(recording_pause(*lib.ctx.state, "other"), "recording.not_found", "没有这个进行中的录音");
  ASSERT_TRUE(recording_pause(*lib.ctx.state, *id).has_value());
  EXPECT_EQ(lib.ctx.state->session_state(), audio::SessionState::Paused);
  expect_error(recording_pause(*lib.ctx.state, *id), "audio.invalid_state", "状态不允许该操作:只有录音中才能暂停");
  ASSERT_TRUE(recording_resume(*lib.ctx.state, *id).has_value());
  expect_error(recording_resume(*lib.ctx.state, *id), "audio.invalid_state", "状态不允许该操作:只有暂停中才能继续");
  // Gives the tracks about a second of audio after the resume, well above the 500 ms that the
  // duration check below asks for.
  std::this_thread::sleep_for(1s);

  expect_error(stop_recording(lib.ctx, "other"), "recording.not_found", "没有这个进行中的录音");
  EXPECT_EQ(lib.ctx.state->active_id(), *id);
  auto done = stop_recording(lib.ctx, *id);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(log.states(),
            (std::vector<std::string>{"starting", "recording", "paused", "recording", "stopping", "idle"}));
  // The end of a session reaches the shell as an empty state, while the web application is told
  // "idle".
  EXPECT_EQ(log.shell().back(), std::nullopt);
  EXPECT_FALSE(lib.ctx.state->session_state().has_value());
  EXPECT_EQ(transcoded, std::vector<std::string>{*id});

  EXPECT_EQ(done->status, store::RecordingStatus::Ready);
  ASSERT_EQ(done->tracks.size(), 2u);
  EXPECT_EQ(done->tracks[0].source, "mic");
  // Both tracks must end at the same sample, although two separate sources fed them.
  EXPECT_EQ(done->tracks[0].samples, done->tracks[1].samples);
  EXPECT_GT(done->duration_ms, 500u);
  auto mixed = lib.root() / *id / "mixed.wav";
  EXPECT_EQ(done->mixed_path, mixed.string());
  EXPECT_EQ(done->size_bytes, std::filesystem::file_size(mixed));
  // A 44-byte header is followed by two bytes per sample, so 16000 samples make a file of 32044
  // bytes.
  EXPECT_EQ(std::filesystem::file_size(done->tracks[0].path), 44 + 2 * done->tracks[0].samples);
  // The answer to the stop must match the stored row field by field, so a caller need not read it
  // again.
  EXPECT_EQ(lib.get(*id).to_json(), done->to_json());
  expect_error(stop_recording(lib.ctx, *id), "recording.not_found", "没有这个进行中的录音");
}

TEST_F(Recording, OnlyOneStartAtATime) {
  // The title hook runs inside the start, which lets the test hold the start halfway: "entered"
  // tells that it got there, "release" lets it go on.
  std::latch entered(1), release(1);
  lib.ctx.hooks.meeting_title = [&]() -> std::optional<std::string> {
    entered.count_down();
    release.wait();
    return "周会 - 会议";
  };
  // Runs on another thread because the hook blocks until the second start has been refused; on
  // this thread the test would wait forever.
  auto first = std::async(std::launch::async, [&] { return start_recording(lib.ctx, args(R"({"mode":"mic"})")); });
  entered.wait();  // the first start now holds the transition
  expect_error(start_recording(lib.ctx, args(R"({"mode":"mic"})")), "recording.busy", "录音正在启动或收尾");
  release.count_down();
  auto id = first.get();
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_EQ(lib.get(*id).title, "周会 - 会议");
  EXPECT_FALSE(std::filesystem::exists(lib.root() / *id / "system.wav"));

  // Once the recording runs, the refusal has another code than during the start. It must also
  // leave no trace: no new event and no second folder.
  auto events_before = log.events().size();
  expect_error(start_recording(lib.ctx, args(R"({"mode":"mic"})")), "recording.already_running", "已有录音在进行");
  EXPECT_EQ(log.events().size(), events_before);
  EXPECT_EQ(folders().size(), 1u);

  auto done = stop_recording(lib.ctx, *id);
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(done->tracks.size(), 1u);
  // A single track needs no mix, so the path of the mix names the track itself and no mixed.wav is
  // written.
  EXPECT_EQ(done->mixed_path, done->tracks[0].path);
  EXPECT_FALSE(std::filesystem::exists(lib.root() / *id / "mixed.wav"));
  // Whole milliseconds at 16000 samples a second, rounded down: 24000 samples give 1500 ms, and
  // 24007 give 1500 as well.
  EXPECT_EQ(done->duration_ms, done->tracks[0].samples * 1000 / 16000);
}

TEST_F(Recording, NullTranscriberReportsDoneBeforeTheStopAnswers) {
  auto id = start_recording(lib.ctx, args(R"({"mode":"mic","transcriber":"null"})"));
  ASSERT_TRUE(id.has_value()) << id.error().message;
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(stop_recording(lib.ctx, *id).has_value());
  // Collected right after the stop returns and without waiting, so a "done" sent later would be
  // missed and fail the test. The exact comparison also rules out a second transcript event.
  std::vector<std::string> transcripts;
  for (const auto& e : log.events())
    if (e.name.starts_with("transcript://")) transcripts.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(transcripts, std::vector<std::string>{"transcript://" + *id + R"( {"type":"done"})"});
}

TEST_F(Recording, RefusedTranscriberStartsNothing) {
  expect_error(start_recording(lib.ctx, args(R"({"mode":"mic","transcriber":"online_realtime"})")),
               "transcribe.not_implemented", "该转写方式尚未实现:线上实时转写(WebSocket)");
  // The refusal comes before the first state is emitted, so not even "starting" is seen.
  EXPECT_TRUE(log.events().empty());
  EXPECT_TRUE(folders().empty());
  EXPECT_TRUE(recordings_list(lib.ctx)->empty());
}

TEST_F(Recording, RefusedRowLeavesNoFolderAndNoSessionShown) {
  // The trigger makes each insert into the table fail, so the start breaks at its row and has to
  // undo what it did before.
  ASSERT_TRUE(
      lib.ctx.store->conn()->run("CREATE TRIGGER refuse BEFORE INSERT ON recording "
                                 "BEGIN SELECT RAISE(FAIL, 'refused'); END"));
  auto id = start_recording(lib.ctx, args(R"({"mode":"both"})"));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().code, "store.db");
  EXPECT_EQ(log.states().back(), "idle");
  EXPECT_EQ(log.shell().back(), std::nullopt);
  EXPECT_TRUE(folders().empty());
  EXPECT_FALSE(lib.ctx.state->active_id().has_value());
  // With the trigger gone, a new start must succeed, which shows that the failed one did not keep
  // the transition occupied.
  ASSERT_TRUE(lib.ctx.store->conn()->run("DROP TRIGGER refuse"));
  auto next = start_recording(lib.ctx, args(R"({"mode":"mic"})"));
  EXPECT_TRUE(next.has_value());
}

TEST_F(Recording, SilentMicrophoneFailsTheStartCleanly) {
  auto fifo = lib.temp.path / "mic.fifo";
  // Nothing in this test writes into the pipe, so the source exists but delivers no audio.
  auto module = server_->add_pipe_source("deadmic", fifo);
  ASSERT_TRUE(module) << module.error();
  auto id = start_recording(lib.ctx, args(R"({"mode":"mic","micDeviceId":"deadmic"})"));
  // Unloaded before the result is checked, because a failed ASSERT would leave the test with the
  // module still loaded.
  ASSERT_TRUE(server_->unload_module(*module));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().code, "audio.no_data");
  // This start ends with its error alone: unlike the refused row above, no "idle" follows
  // "starting", though the shell is still told that the session is gone.
  EXPECT_EQ(log.states(), std::vector<std::string>{"starting"});
  EXPECT_EQ(log.shell().back(), std::nullopt);
  EXPECT_TRUE(folders().empty());
  EXPECT_TRUE(recordings_list(lib.ctx)->empty());
}

// A server that accepts the connection and never answers: the start fails within its
// bound, leaves no row and no folder, and frees the transition for the next start.
TEST_F(Recording, AStoppedServerFailsTheStartWithinItsBoundAndLeavesNothing) {
  ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
  const auto begin = std::chrono::steady_clock::now();
  auto id = start_recording(lib.ctx, args(R"({"mode":"both"})"));
  const auto took = std::chrono::steady_clock::now() - begin;
  // The server is resumed before any check of the result; a failed ASSERT in between would leave
  // it frozen for the teardown.
  ASSERT_EQ(::kill(server_->pid(), SIGCONT), 0);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().code, "audio.server_unavailable");
  EXPECT_LT(took, audio::kStartTimeout);
  EXPECT_TRUE(folders().empty());
  EXPECT_TRUE(recordings_list(lib.ctx)->empty());
  EXPECT_FALSE(lib.ctx.state->active_id().has_value());
  auto next = start_recording(lib.ctx, args(R"({"mode":"both"})"));
  ASSERT_TRUE(next.has_value()) << next.error().message;
}

TEST_F(Recording, LibraryRefusesToDeleteTheRecordingInProgress) {
  auto id = start_recording(lib.ctx, args(R"({"mode":"mic"})"));
  ASSERT_TRUE(id.has_value());
  expect_error(recordings_delete(lib.ctx, *id), "recording.in_progress", "正在录制,不能删除");
  // Renaming and revealing are allowed while recording; only deletion is refused. The stop must
  // then keep the new title and not write back the one from the start.
  ASSERT_TRUE(recordings_rename(lib.ctx, *id, "进行中").has_value());
  EXPECT_EQ(*recordings_reveal_target(lib.ctx, *id), (lib.root() / *id).string());
  auto done = stop_recording(lib.ctx, *id);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->title, "进行中");
  ASSERT_TRUE(recordings_delete(lib.ctx, *id).has_value());
  EXPECT_FALSE(std::filesystem::exists(lib.root() / *id));
  EXPECT_FALSE(lib.exists(*id));
}

}  // namespace
}  // namespace ostrel::recorder
