#include "ostrel/audio/session.hpp"
#include "ostrel/audio/testing/event_log.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace ostrel::audio {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Type = SessionEvent::Type;

// A source that delivers 16 kHz mono at real time from a thread of its own, and that
// can be told to fail its stream or its next starts.
class FakeSource final : public AudioSource {
 public:
  struct Control {
    std::atomic<int> failing_starts{0};
    std::atomic<int> starts{0};
    std::atomic<float> value{0.0f};
    std::atomic<int> first_delay_ms{0};
    std::atomic<int> lead_ms{0};  // delivered at once when the stream starts, ahead of real time
    std::uint64_t overflow_per_start = 0;
    std::mutex mutex;
    std::optional<ErrorSender> current, previous;
    void fail_stream(const std::string& text) {
      std::lock_guard lock(mutex);
      current->send(text);
    }
    void send_stale(const std::string& text) {
      std::lock_guard lock(mutex);
      previous->send(text);
    }
  };

  FakeSource(SourceKind kind, std::shared_ptr<Control> control) : kind_(kind), control_(std::move(control)) {}
  ~FakeSource() override { stop(); }
  SourceKind kind() const override { return kind_; }

  AudioResult<StreamInfo> start(RawSink sink, ErrorSender errors) override {
    ++control_->starts;
    if (control_->failing_starts > 0) {
      --control_->failing_starts;
      return std::unexpected(AudioError::no_device("fake"));
    }
    sink.overflow->fetch_add(control_->overflow_per_start);
    {
      std::lock_guard lock(control_->mutex);
      control_->previous = control_->current;
      control_->current = errors;
    }
    thread_ = std::jthread([sink = std::move(sink), control = control_](std::stop_token stop) mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(control->first_delay_ms.exchange(0)));
      sink.ring.push(std::vector<float>(16 * control->lead_ms.exchange(0), control->value.load()));
      auto next = std::chrono::steady_clock::now();
      while (!stop.stop_requested()) {
        sink.ring.push(std::vector<float>(160, control->value.load()));
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
    return StreamInfo{16000, 1};
  }
  void stop() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

 private:
  SourceKind kind_;
  std::shared_ptr<Control> control_;
  std::jthread thread_;
};

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : stdfs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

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
            (std::vector<std::string>{R"({"type":"state","state":"starting"})", R"({"type":"state","state":"recording"})",
                                      R"({"type":"state","state":"paused"})", R"({"type":"state","state":"recording"})",
                                      R"({"type":"state","state":"paused"})", R"({"type":"state","state":"stopping"})",
                                      R"({"type":"state","state":"idle"})"}));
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

TEST_F(Session, BothTracksAlignedSilenceLateStartAndDroppedFrames) {
  auto c = config(RecordingMode::Both);
  c.processing.mic.high_pass = true;
  system_->first_delay_ms = 1000;  // the first system frame comes a second late
  system_->value = 0.25f;
  mic_->overflow_per_start = 320;
  system_->overflow_per_start = 100;
  auto s = start(std::move(c), {SourceKind::Mic, SourceKind::System});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(thread_names().contains("audio-processor"));
  ASSERT_TRUE(events_.wait_for(Type::SourceSilent, std::nullopt, 10s));
  auto out = (*s)->stop();
  ASSERT_TRUE(out);
  ASSERT_EQ(out->tracks.size(), 2u);
  EXPECT_EQ(out->tracks[0].source, SourceKind::Mic);
  EXPECT_EQ(out->tracks[0].samples, out->tracks[1].samples);
  EXPECT_GE(out->tracks[0].samples, 48000u);
  EXPECT_EQ(out->dropped_frames, 420u / 160u);
  EXPECT_EQ(events_.json_of(Type::SourceSilent), (std::vector<std::string>{R"({"type":"source_silent","source":"mic"})"}));
  auto system = testing::read_pcm16_samples(out->tracks[1].path);
  // at least the second of delay is filled with silence before the first frame
  std::size_t leading_zeros = 0;
  while (leading_zeros < system.size() && system[leading_zeros] == 0) ++leading_zeros;
  EXPECT_GE(leading_zeros, 14000u);
  EXPECT_LE(leading_zeros, 48000u);
}

// A writer that stalls (as on a data sync to a busy disk) finds frames queued on the
// bus; they were on time when they were captured and must be written as they are.
TEST_F(Session, AStalledWriterInsertsNoSilence) {
  auto c = config(RecordingMode::Mic);
  std::shared_ptr<Subscription> tap;
  c.on_bus.push_back([&](const std::shared_ptr<FrameBus>& bus) { tap = std::make_shared<Subscription>(bus->subscribe()); });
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
  // half a second ahead of the clock, so that a starved test thread alone never makes
  // the source look late; a stall of 1.5 s still would, when taken for lateness
  mic_->lead_ms = 500;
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
  // only a start later than the tolerance could put silence first; none is inside
  std::size_t leading_zeros = 0;
  while (leading_zeros < track.size() && track[leading_zeros] == 0) ++leading_zeros;
  EXPECT_EQ(track.size(), leading_zeros + frames * kFrameSamples);
  EXPECT_EQ(std::count(track.begin() + static_cast<std::ptrdiff_t>(leading_zeros), track.end(), 0), 0);
}

TEST_F(Session, SupervisorRestartsAFailedSourceAndIgnoresStaleErrors) {
  auto c = config(RecordingMode::Mic);
  std::vector<std::uint64_t> positions;
  std::shared_ptr<Subscription> tap;
  c.on_bus.push_back([&](const std::shared_ptr<FrameBus>& bus) { tap = std::make_shared<Subscription>(bus->subscribe()); });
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
