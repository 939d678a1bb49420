// The end of a desktop session while a recording runs: the session manager's SIGTERM
// or SIGHUP (or Ctrl-C's SIGINT) stops and finalizes the recording, and the process
// exits with 0 within the bound, leaving nothing to recover; a stop that cannot finish
// within the bound exits with a failure.
#include "script_run.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/store/store.hpp"

#include <csignal>
#include <cstdlib>

namespace ostrel::e2e {
namespace {

// What a session manager commonly waits after its SIGTERM before it kills what is left.
constexpr auto kGracePeriod = 10s;

// Sends the signal and expects the process to be gone with `status` within the grace period.
void expect_exit_on(ScriptRun& run, int signal, int status) {
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(run.app->pid(), signal), 0);
  auto exited = run.app->wait_exit(kGracePeriod + 20s);
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(exited) << "still running";
  EXPECT_EQ(*exited, status) << run.app->log_text();
  EXPECT_LT(took, kGracePeriod);
}

// The recording's row as the process left it.
std::optional<store::Recording> stored_recording(ScriptRun& run, const json::Value& id) {
  auto store = store::Store::open(run.app->data_dir() / "ostrel.db");
  EXPECT_TRUE(store) << store.error().message();
  if (!store) return std::nullopt;
  auto recording = (*store)->get_recording(id.get<std::string>());
  return recording ? *recording : std::nullopt;
}

TEST(ShutdownSignals, ARecordingIsFinalizedAndTheProcessExitsWithZero) {
  auto server = audio::testing::sine_mic_server();
  ASSERT_TRUE(server) << server.error();

  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    AppOptions options;
    options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
    ScriptRun run;
    run.start(json::Value::array({script_step("start", "recording_start", {{"args", {{"mode", "both"}}}})}),
              json::Value::array({"recording://level"}), options);
    auto id = run.report("start")["value"];
    ASSERT_TRUE(id.is_string()) << run.report("start").dump();
    // audio has reached both tracks
    ASSERT_TRUE(eventually([&] { return run.app->reports("event:recording://level").size() >= 4; }, 30s));

    ASSERT_NO_FATAL_FAILURE(expect_exit_on(run, signal, 0));
    auto recording = stored_recording(run, id);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->status, store::RecordingStatus::Ready);
    EXPECT_GT(recording->duration_ms, 0u);
    ASSERT_TRUE(recording->mixed_path);
    EXPECT_TRUE(std::filesystem::exists(*recording->mixed_path)) << *recording->mixed_path;
  }
}

// A start or stop of the recording that hangs keeps the stop from finishing: past its
// bound the process leaves the recording to the next start's recovery and exits with
// 1, so that a session manager or script does not count it as a clean end.
TEST(ShutdownSignals, AStopThatOutlastsItsBoundExitsWithAFailure) {
  auto server = audio::testing::sine_mic_server();
  ASSERT_TRUE(server) << server.error();
  AppOptions options;
  options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  ScriptRun run;
  run.start(json::Value::array({script_step("start", "recording_start", {{"args", {{"mode", "mic"}}}}),
                                script_step("hold", "e2e_hold_recording_transition", {{"ms", 60'000}})}),
            json::Value::array(), options);
  auto id = run.report("start")["value"];
  ASSERT_TRUE(id.is_string()) << run.report("start").dump();
  ASSERT_FALSE(run.report("hold").contains("error")) << run.report("hold").dump();

  ASSERT_NO_FATAL_FAILURE(expect_exit_on(run, SIGTERM, 1));
  auto recording = stored_recording(run, id);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->status, store::RecordingStatus::Recording);
}

}  // namespace
}  // namespace ostrel::e2e
