#include "ostrel/audio/session.hpp"
#include "ostrel/audio/testing/event_log.hpp"
#include "ostrel/audio/testing/fake_source.hpp"
#include "ostrel/audio/testing/signals.hpp"
#include "ostrel/audio/testing/threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace ostrel::audio {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Type = SessionEvent::Type;

using testing::FakeSource;

using testing::thread_names;

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("ostrel-session-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  SessionConfig config(RecordingMode mode) {
    SessionConfig c;
    c.dir = dir_ / "rec";
    c.mode = mode;
    c.on_event = events_.callback();
    return c;
  }
  AudioResult<std::unique_ptr<RecordingSession>> start(SessionConfig c, std::vector<SourceKind> kinds) {
    std::vector<std::unique_ptr<AudioSource>> sources;
    for (auto k : kinds) sources.push_back(std::make_unique<FakeSource>(k, k == SourceKind::Mic ? mic_ : system_));
    return RecordingSession::start_with_sources(std::move(c), std::move(sources));
  }

  stdfs::path dir_;
  testing::EventLog events_;
  std::shared_ptr<FakeSource::Control> mic_ = std::make_shared<FakeSource::Control>();
  std::shared_ptr<FakeSource::Control> system_ = std::make_shared<FakeSource::Control>();
};

TEST_F(Session, MicOnlyRecordingWithItsThreadsEventsAndPause) {
  std::vector<std::string> order;
  auto c = config(RecordingMode::Mic);
  c.on_bus.push_back([&](const std::shared_ptr<FrameBus>&) { order.push_back("bus:" + std::to_string(mic_->starts)); });
  mic_->value = 0.5f;
  auto began = std::chrono::steady_clock::now();
  auto s = start(std::move(c), {SourceKind::Mic});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(order, (std::vector<std::string>{"bus:0"}));  // before any source started
  // a new thread names itself as it begins
  const std::vector<std::string> expected{"audio-writer", "supervisor-mic", "pipeline-mic"};
  auto all_named = [&](const std::set<std::string>& names) {
    return std::ranges::all_of(expected, [&](const auto& n) { return names.contains(n); });
  };
  auto names = thread_names();
  for (int i = 0; i < 200 && !all_named(names); ++i, names = thread_names()) std::this_thread::sleep_for(10ms);
  for (const auto& n : expected) EXPECT_TRUE(names.contains(n)) << n;
  EXPECT_FALSE(names.contains("audio-processor"));

  std::this_thread::sleep_for(1s);
  ASSERT_TRUE((*s)->pause());
  auto paused_at = std::chrono::steady_clock::now();
  EXPECT_EQ((*s)->pause().error().message(), "状态不允许该操作:只有录音中才能暂停");
  std::this_thread::sleep_for(1s);
  auto resumed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE((*s)->resume());
  EXPECT_EQ((*s)->resume().error().message(), "状态不允许该操作:只有暂停中才能继续");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE((*s)->pause());
  auto ended = std::chrono::steady_clock::now();
  auto out = (*s)->stop();  // stop while paused
  ASSERT_TRUE(out) << out.error().message();
  auto stopped = std::chrono::steady_clock::now();
  EXPECT_FALSE((*s)->stop());

  EXPECT_EQ(events_.json_of(Type::State),
            (std::vector<std::string>{R"({"type":"state","state":"starting"})",
                                      R"({"type":"state","state":"recording"})", R"({"type":"state","state":"paused"})",
                                      R"({"type":"state","state":"recording"})", R"({"type":"state","state":"paused"})",
                                      R"({"type":"state","state":"stopping"})", R"({"type":"state","state":"idle"})"}));
  ASSERT_EQ(out->tracks.size(), 1u);
  const auto& t = out->tracks[0];
  EXPECT_EQ(t.path, dir_ / "rec" / "mic.wav");
  EXPECT_FALSE(stdfs::exists(dir_ / "rec" / "system.wav"));
  // the paused time is not in the track
  const double active = std::chrono::duration<double>((ended - began) - (resumed_at - paused_at)).count();
  EXPECT_NEAR(static_cast<double>(t.samples) / 16000, active, 0.4);
  EXPECT_EQ(t.duration_ms, t.samples * 1000 / 16000);
  EXPECT_EQ(out->duration_ms, t.duration_ms);
  EXPECT_EQ(stdfs::file_size(t.path), 44 + 2 * t.samples);
  // levels are summaries, not one per frame: the writer sends at most one per 50 ms
  // (and the first 50 ms after the track began), which bounds them by the time the
  // whole session took however the threads were scheduled
  auto levels = events_.json_of(Type::Level);
  ASSERT_GE(levels.size(), 2u);
  EXPECT_LE(levels.size(), static_cast<std::size_t>((stopped - began) / 50ms));
  EXPECT_NE(levels[0].find(R"("source":"mic","rms":0.5,"peak":0.5)"), std::string::npos) << levels[0];
  EXPECT_TRUE(events_.json_of(Type::SourceSilent).empty());
}

TEST_F(Session, ExistingTrackFileFailsTheStartAfterStarting) {
  stdfs::create_directories(dir_ / "rec");
  std::ofstream(dir_ / "rec" / "mic.wav") << "x";
  auto s = start(config(RecordingMode::Mic), {SourceKind::Mic});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code(), "audio.io");
  EXPECT_EQ(events_.json_of(Type::State), (std::vector<std::string>{R"({"type":"state","state":"starting"})"}));
  EXPECT_EQ(mic_->starts, 0);
  EXPECT_FALSE(thread_names().contains("audio-writer"));
}

// A source whose first data comes late (a monitor waits for its output's next render)
// holds back the recording's beginning, not its own track: both tracks begin together.
TEST_F(Session, BothTracksBeginTogetherAfterALateFirstFrameWithSilenceAndDroppedFrames) {
  auto c = config(RecordingMode::Both);
  c.processing.mic.high_pass = true;
  system_->first_delay_ms = 1000;  // the first system frame comes a second late
  system_->value = 0.25f;
  mic_->overflow_per_start = 320;
  system_->overflow_per_start = 100;
  auto began = Clock::now();
  auto s = start(std::move(c), {SourceKind::Mic, SourceKind::System});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_GE(Clock::now() - began, 1s);
  EXPECT_TRUE(thread_names().contains("audio-processor"));
  ASSERT_TRUE(events_.wait_for(Type::SourceSilent, std::nullopt, 10s));
  auto out = (*s)->stop();
  ASSERT_TRUE(out);
  ASSERT_EQ(out->tracks.size(), 2u);
  EXPECT_EQ(out->tracks[0].source, SourceKind::Mic);
  EXPECT_EQ(out->tracks[0].samples, out->tracks[1].samples);
  EXPECT_GE(out->tracks[0].samples, 48000u);
  EXPECT_EQ(out->dropped_frames, 420u / 160u);
  EXPECT_EQ(events_.json_of(Type::SourceSilent),
            (std::vector<std::string>{R"({"type":"source_silent","source":"mic"})"}));
  auto system = testing::read_pcm16_samples(out->tracks[1].path);
  // the recording began during the system source's first frame
  std::size_t leading_zeros = 0;
  while (leading_zeros < system.size() && system[leading_zeros] == 0) ++leading_zeros;
  EXPECT_LT(leading_zeros, kFrameSamples);
}

// A writer that stalls (as on a data sync to a busy disk) finds frames queued on the
// bus; they were on time when they were captured and must be written as they are.
TEST_F(Session, AStalledWriterInsertsNoSilence) {
  auto c = config(RecordingMode::Mic);
  std::shared_ptr<Subscription> tap;
  c.on_bus.push_back(
      [&](const std::shared_ptr<FrameBus>& bus) { tap = std::make_shared<Subscription>(bus->subscribe()); });
  std::atomic<int> stalls{0};
  std::atomic<bool> stall_over{false};
  c.on_event = [&, log = events_.callback()](const SessionEvent& e) {
    log(e);
    // the writer sends "level" from its own thread: hold it there
    if (e.type == Type::Level && stalls++ == 0) {
      std::this_thread::sleep_for(1500ms);
      stall_over = true;
    }
  };
  mic_->value = 0.5f;
  auto s = start(std::move(c), {SourceKind::Mic});
  ASSERT_TRUE(s) << s.error().message();
  for (int i = 0; i < 1000 && !(stall_over && events_.of(Type::Level).size() >= 3); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(stall_over);
  ASSERT_GE(events_.of(Type::Level).size(), 3u);  // frames taken after the stall
  auto out = (*s)->stop();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->dropped_frames, 0u);
  std::uint64_t frames = 0;
  while (tap->receiver->try_recv()) ++frames;
  auto track = testing::read_pcm16_samples(out->tracks[0].path);
  ASSERT_EQ(track.size(), out->tracks[0].samples);
  // every frame lies where it was captured: less than a frame of silence before the
  // first one (the recording began during it), then all of them back to back, then
  // the padding up to the stop (audio that was still on its way)
  std::size_t leading_zeros = 0;
  while (leading_zeros < track.size() && track[leading_zeros] == 0) ++leading_zeros;
  EXPECT_LT(leading_zeros, kFrameSamples);
  const auto audio_end = static_cast<std::ptrdiff_t>(leading_zeros + frames * kFrameSamples);
  ASSERT_LE(audio_end, static_cast<std::ptrdiff_t>(track.size()));
  EXPECT_EQ(std::count(track.begin() + static_cast<std::ptrdiff_t>(leading_zeros), track.begin() + audio_end, 0), 0);
  EXPECT_LT(track.size() - static_cast<std::size_t>(audio_end), 2 * kFrameSamples);
}

TEST_F(Session, SupervisorRestartsAFailedSourceAndIgnoresStaleErrors) {
  auto c = config(RecordingMode::Mic);
  std::vector<std::uint64_t> positions;
  std::shared_ptr<Subscription> tap;
  c.on_bus.push_back(
      [&](const std::shared_ptr<FrameBus>& bus) { tap = std::make_shared<Subscription>(bus->subscribe()); });
  auto s = start(std::move(c), {SourceKind::Mic});
  ASSERT_TRUE(s);
  std::this_thread::sleep_for(500ms);
  mic_->failing_starts = 1;  // the first restart fails, the second works
  mic_->fail_stream("音频设备错误:gone");
  ASSERT_TRUE(events_.wait_for(Type::SourceRecovered, std::nullopt, 10s));
  EXPECT_EQ(mic_->starts, 3);
  mic_->send_stale("音频设备错误:old stream");
  std::this_thread::sleep_for(600ms);
  auto out = (*s)->stop();
  ASSERT_TRUE(out);
  EXPECT_EQ(events_.json_of(Type::SourceFailed),
            (std::vector<std::string>{R"({"type":"source_failed","source":"mic","message":"音频设备错误:gone"})"}));
  // positions continue across the restart: no repeat, no gap
  std::uint64_t expected = 0;
  while (auto f = tap->receiver->try_recv()) {
    ASSERT_EQ(f->position, expected);
    expected += 160;
  }
  // the restart gap (about 3 s) was filled with silence in the track
  EXPECT_GT(out->tracks[0].samples, expected + 16000 * 2);
}

// The error of a stream that dies as its restart succeeds is no stale one: that
// restart failed, and only a run that holds is reported as recovered.
TEST_F(Session, AStreamThatFailsRightAfterItsRestartIsNotReportedRecovered) {
  auto s = start(config(RecordingMode::Mic), {SourceKind::Mic});
  ASSERT_TRUE(s);
  mic_->dead_starts = 1;
  mic_->fail_stream("音频设备错误:gone");
  ASSERT_TRUE(events_.wait_for(Type::SourceRecovered, std::nullopt, 15s));
  EXPECT_EQ(mic_->starts, 3);  // the first restart's stream was dead, the second one holds
  ASSERT_TRUE((*s)->stop());
  EXPECT_EQ(events_.json_of(Type::SourceFailed),
            (std::vector<std::string>{R"({"type":"source_failed","source":"mic","message":"音频设备错误:gone"})"}));
  EXPECT_EQ(events_.of(Type::SourceRecovered).size(), 1u);
  EXPECT_TRUE(events_.of(Type::SourceLost).empty());
}

TEST_F(Session, StopDuringARestartWaitEndsWithoutAnotherStart) {
  auto s = start(config(RecordingMode::Mic), {SourceKind::Mic});
  ASSERT_TRUE(s);
  mic_->fail_stream("音频设备错误:gone");
  ASSERT_TRUE(events_.wait_for(Type::SourceFailed, std::nullopt, 5s));
  auto out = (*s)->stop();
  ASSERT_TRUE(out);
  EXPECT_EQ(mic_->starts, 1);
  EXPECT_TRUE(events_.json_of(Type::SourceRecovered).empty());
  EXPECT_TRUE(events_.json_of(Type::SourceLost).empty());
}

TEST_F(Session, DroppingARunningSessionStopsEverything) {
  {
    auto s = start(config(RecordingMode::Both), {SourceKind::Mic, SourceKind::System});
    ASSERT_TRUE(s);
    std::this_thread::sleep_for(300ms);
  }
  auto names = thread_names();
  for (const char* n : {"audio-writer", "supervisor-mic", "supervisor-syst", "pipeline-mic", "pipeline-system"})
    EXPECT_FALSE(names.contains(n)) << n;
}

}  // namespace
}  // namespace ostrel::audio
