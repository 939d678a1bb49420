// A sound server that stops answering (SIGSTOP), against a private PulseAudio server:
// starts fail within their bound instead of hanging, a source whose data stops is
// failed and restarted while the other track goes on, and the device answers stay
// immediate and never offer ALSA's plugins in the server's place.
#include "ostrel/audio/clock.hpp"
#include "ostrel/audio/device_layer.hpp"
#include "ostrel/audio/devices.hpp"
#include "ostrel/audio/session.hpp"
#include "ostrel/audio/testing/event_log.hpp"
#include "ostrel/audio/testing/fake_source.hpp"
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/testing/signals.hpp"
#include "ostrel/audio/testing/threads.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;
using Type = SessionEvent::Type;

using testing::thread_names;

class HungServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testing::PulseServer::start();
    ASSERT_TRUE(s) << s.error();
    server_.emplace(std::move(*s));
    auto fifo = server_->dir() / "micfifo";
    ASSERT_TRUE(server_->add_pipe_source("pipemic", fifo));
    feeder_.emplace(fifo);
  }
  void TearDown() override {
    resume_server();
    feeder_.reset();
  }
  void stop_server() { ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0); }
  void resume_server() {
    if (server_) ::kill(server_->pid(), SIGCONT);
  }

  SessionConfig config(RecordingMode mode, const std::string& dir) {
    SessionConfig c;
    c.dir = server_->dir() / dir;
    c.mode = mode;
    c.mic_device_id = "pipemic";
    c.output_device_id = "spk";
    c.on_event = events_.callback();
    return c;
  }

  // A recording of the pipe microphone beside a system source of our own, which
  // does not depend on the server.
  AudioResult<std::unique_ptr<RecordingSession>> start_mic_beside_fake_system() {
    std::vector<std::unique_ptr<AudioSource>> sources;
    sources.push_back(std::make_unique<DeviceSource>(SourceKind::Mic, InputSelector{"pipemic"}));
    system_->value = 0.25f;
    sources.push_back(std::make_unique<testing::FakeSource>(SourceKind::System, system_));
    return RecordingSession::start_with_sources(config(RecordingMode::Both, "rec"), std::move(sources));
  }

  std::optional<testing::PulseServer> server_;
  std::optional<testing::PipeTone> feeder_;
  testing::EventLog events_;
  std::shared_ptr<testing::FakeSource::Control> system_ = std::make_shared<testing::FakeSource::Control>();
};

TEST_F(HungServer, StartsFailWithinTheirBoundAndAStartAfterTheServerReturnsWorks) {
  stop_server();
  struct Case {
    RecordingMode mode;
    const char* code;
  } cases[] = {{RecordingMode::Mic, "audio.server_unavailable"},
               {RecordingMode::System, "audio.server_unavailable"},
               {RecordingMode::Both, "audio.server_unavailable"}};
  for (const auto& c : cases) {
    auto begin = Clock::now();
    auto session = RecordingSession::start(config(c.mode, std::string("rec-") + std::string(to_text(c.mode))));
    auto took = Clock::now() - begin;
    ASSERT_FALSE(session) << to_text(c.mode);
    EXPECT_EQ(session.error().code(), c.code) << to_text(c.mode);
    EXPECT_LT(took, kStartTimeout) << to_text(c.mode);
  }
  // a server that does not answer is no computer without a monitor
  for (auto mode : {RecordingMode::Mic, RecordingMode::System})
    EXPECT_NE(RecordingSession::start(config(mode, "rec-text")).error().message().find(device::kServerSilent),
              std::string::npos)
        << to_text(mode);
  for (const char* name : {"audio-mic", "audio-system", "pipeline-mic", "supervisor-mic"})
    EXPECT_FALSE(thread_names().contains(name)) << name;

  resume_server();
  auto session = RecordingSession::start(config(RecordingMode::Both, "rec-after"));
  ASSERT_TRUE(session) << session.error().message();
  std::this_thread::sleep_for(500ms);
  auto out = (*session)->stop();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_GT(out->duration_ms, 300u);
}

// What reached the tracks before the hang stays, the other track records on, and
// the hung source is failed once its data has stopped for the first-data bound.
TEST_F(HungServer, AHangMidRecordingFailsTheSourceThenLosesItWhileTheOtherGoesOn) {
  auto session = start_mic_beside_fake_system();
  ASSERT_TRUE(session) << session.error().message();
  std::this_thread::sleep_for(1s);
  const auto hung_at = Clock::now();
  stop_server();
  ASSERT_TRUE(events_.wait_for(Type::SourceFailed, SourceKind::Mic, 15s));
  // The bound runs from the last data, which may have come a fragment before the stop.
  EXPECT_GE(Clock::now() - hung_at, kFirstDataTimeout - 100ms);
  ASSERT_TRUE(events_.wait_for(Type::SourceLost, SourceKind::Mic, testing::kSourceLostWithin));
  auto out = (*session)->stop();
  ASSERT_TRUE(out) << out.error().message();
  // the text names the device by its description, as the server gives it
  EXPECT_EQ(
      events_.json_of(Type::SourceFailed, SourceKind::Mic),
      std::vector<std::string>{R"({"type":"source_failed","source":"mic","message":"「Unix FIFO source )" +
                               (server_->dir() / "micfifo").string() + "」" + std::string(kStalledText) + R"("})"});
  EXPECT_TRUE(events_.of(Type::SourceRecovered).empty());
  EXPECT_TRUE(events_.of(Type::SourceFailed, SourceKind::System).empty());

  ASSERT_EQ(out->tracks.size(), 2u);
  EXPECT_EQ(out->tracks[0].samples, out->tracks[1].samples);
  EXPECT_GT(out->duration_ms, 30'000u);
  auto mic = testing::read_pcm16_samples(out->tracks[0].path);
  auto system = testing::read_pcm16_samples(out->tracks[1].path);
  // the microphone's second before the hang is there, and nothing of it after
  auto peak = [](const std::vector<std::int16_t>& t, std::size_t from, std::size_t to) {
    int p = 0;
    for (std::size_t i = from; i < std::min(to, t.size()); ++i) p = std::max(p, std::abs(static_cast<int>(t[i])));
    return p;
  };
  EXPECT_GT(peak(mic, 0, 12000), 0.4 * 32767);
  EXPECT_EQ(peak(mic, 3 * 16000, mic.size()), 0);
  // the system source recorded to the end
  EXPECT_EQ(peak(system, system.size() - 48000, system.size() - 16000), static_cast<int>(0.25f * 32767));
}

// A restart attempt waits on the stopped server for its bound; a pause and the stop
// do not wait behind it.
TEST_F(HungServer, PauseAndStopAnswerAtOnceWhileARestartWaitsOnTheServer) {
  auto session = start_mic_beside_fake_system();
  ASSERT_TRUE(session) << session.error().message();
  std::this_thread::sleep_for(1s);
  stop_server();
  ASSERT_TRUE(events_.wait_for(Type::SourceFailed, SourceKind::Mic, 15s));
  // the first attempt starts 1 s after the failure and waits on the server from then on
  std::this_thread::sleep_for(1500ms);
  auto begin = Clock::now();
  ASSERT_TRUE((*session)->pause());
  EXPECT_LT(Clock::now() - begin, 2s);
  begin = Clock::now();
  auto out = (*session)->stop();
  const auto took = Clock::now() - begin;
  ASSERT_TRUE(out) << out.error().message();
  // far below the restart's wait on the server, with room for syncing the tracks on a busy disk
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(events_.of(Type::SourceRecovered).empty());
  EXPECT_TRUE(events_.of(Type::SourceLost).empty());
  EXPECT_EQ(out->tracks[0].samples, out->tracks[1].samples);
}

TEST_F(HungServer, AServerBackWithinTheRetriesRecoversTheSource) {
  auto session = start_mic_beside_fake_system();
  ASSERT_TRUE(session) << session.error().message();
  std::this_thread::sleep_for(1s);
  stop_server();
  ASSERT_TRUE(events_.wait_for(Type::SourceFailed, SourceKind::Mic, 15s));
  resume_server();
  ASSERT_TRUE(events_.wait_for(Type::SourceRecovered, SourceKind::Mic, 30s));
  std::this_thread::sleep_for(1s);
  auto out = (*session)->stop();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(events_.of(Type::SourceLost).empty());
  auto mic = testing::read_pcm16_samples(out->tracks[0].path);
  int late = 0;
  for (std::size_t i = mic.size() - 16000; i < mic.size() - 4000; ++i)
    late = std::max(late, std::abs(static_cast<int>(mic[i])));
  EXPECT_GT(late, 0.4 * 32767);  // recording again after the recovery
}

// A server that was stopped renders the time it missed at once when it resumes, and
// a pipe hands over what was written meanwhile: audio that arrives faster than it
// was captured. A recording, whether it began before the stop or after the resume,
// still lasts as long as it ran, on both tracks.
TEST_F(HungServer, ARecordingAcrossOrAfterAStopLastsAsLongAsItRan) {
  for (bool across : {false, true}) {
    SCOPED_TRACE(across ? "recording across the stop" : "recording after the resume");
    std::atomic<Clock::rep> recording_at{0}, stopping_at{0};
    auto c = config(RecordingMode::Both, across ? "across" : "after");
    c.on_event = [&](const SessionEvent& e) {
      if (e.type != Type::State) return;
      if (e.state == SessionState::Recording) recording_at = Clock::now().time_since_epoch().count();
      if (e.state == SessionState::Stopping) stopping_at = Clock::now().time_since_epoch().count();
    };
    std::optional<AudioResult<std::unique_ptr<RecordingSession>>> session;
    if (across) session = RecordingSession::start(c);
    stop_server();
    // shorter than a stall, so no source fails
    std::this_thread::sleep_for(3s);
    resume_server();
    if (!across) session = RecordingSession::start(c);
    ASSERT_TRUE(*session) << (*session).error().message();
    std::this_thread::sleep_for(3s);
    auto out = (**session)->stop();
    ASSERT_TRUE(out) << out.error().message();
    const double ran_ms =
        std::chrono::duration<double, std::milli>(Clock::duration(stopping_at - recording_at)).count();
    for (const auto& track : out->tracks)
      EXPECT_NEAR(static_cast<double>(track.samples) / 16.0, ran_ms, 50.0) << to_text(track.source);
  }
}

// While the server is stopped, the microphone's pipe keeps the first second of what
// its writer sends and the writer drops the rest. After the resume the microphone's
// audio lands after the resume and the time it lost stays silent, instead of the
// later audio moving up into that time and the track ending in silence.
TEST_F(HungServer, AcrossAStopTheMicrophonesLaterAudioLandsAfterTheResume) {
  std::atomic<Clock::rep> recording_at{0};
  auto c = config(RecordingMode::Mic, "across");
  c.on_event = [&](const SessionEvent& e) {
    if (e.type == Type::State && e.state == SessionState::Recording && recording_at == 0)
      recording_at = Clock::now().time_since_epoch().count();
  };
  auto session = RecordingSession::start(c);
  ASSERT_TRUE(session) << session.error().message();
  std::this_thread::sleep_for(2s);
  const auto stopped_at = Clock::now();
  stop_server();
  std::this_thread::sleep_for(3s);  // shorter than a stall, so the source does not fail
  resume_server();
  const auto resumed_at = Clock::now();
  std::this_thread::sleep_for(3s);
  auto out = (*session)->stop();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(events_.of(Type::SourceFailed).empty());

  const auto mic = testing::read_pcm16_samples(out->tracks[0].path);
  const auto started = Clock::time_point(Clock::duration(recording_at.load()));
  auto sample_at = [&](Clock::time_point t) { return std::min<std::size_t>(mic.size(), to_samples(t - started)); };
  auto peak = [&](std::size_t from, std::size_t to) {
    int p = 0;
    for (std::size_t i = from; i < to && i < mic.size(); ++i) p = std::max(p, std::abs(static_cast<int>(mic[i])));
    return p;
  };
  // the writer's tone plays at half scale; every 100 ms after the resume holds it
  std::string silent;
  for (auto t = resumed_at + 300ms; t + 100ms < resumed_at + 2700ms; t += 100ms)
    if (peak(sample_at(t), sample_at(t + 100ms)) < 0.25 * 32767)
      silent += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - resumed_at).count()) + " ";
  EXPECT_EQ(silent, "") << "ms after the resume without the tone";
  // What the pipe could not hold was never recorded: of the 3 s stop, the pipe keeps about
  // one second (and the server what it had read before), so at least one second of it
  // stays silent, wherever a loaded machine lets the kept audio end.
  int silent_blocks = 0;
  for (auto t = stopped_at; t + 100ms < resumed_at; t += 100ms)
    if (peak(sample_at(t), sample_at(t + 100ms)) == 0) ++silent_blocks;
  EXPECT_GE(silent_blocks, 10) << "100 ms blocks of silence in the stop";
}

// Connections the stopped server never accepts fill its queue; from then on the
// client library hears a refusal, as from a server that is gone, and must still not
// look for the devices elsewhere.
TEST_F(HungServer, AServerWhoseQueueOfConnectionsIsFullIsStillAHungServer) {
  stop_server();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto socket_path = (server_->dir() / "rt" / "pa.sock").string();
  ASSERT_LT(socket_path.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  std::vector<int> waiting;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    waiting.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) < 0 && errno == EAGAIN) break;
  }
  ASSERT_LT(waiting.size(), 64u) << "the server's queue never filled";

  auto host = device::default_host();
  EXPECT_EQ(host->kind(), device::HostKind::Pulse);
  EXPECT_FALSE(host->usable());
  auto session = RecordingSession::start(config(RecordingMode::Mic, "rec"));
  ASSERT_FALSE(session);
  EXPECT_NE(session.error().message().find(device::kServerSilent), std::string::npos) << session.error().message();
  for (int fd : waiting) ::close(fd);
}

// With no server at all (PULSE_SERVER names a socket nobody listens on), every start
// fails with the server's fault within its bound, and so does the support check:
// the computer may well have monitors, it has no server to record them from.
TEST(NoServer, EveryStartAndTheSupportCheckTellTheServerFault) {
  char pattern[] = "/tmp/ostrel-noserver-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::filesystem::path dir = pattern;
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "gone.sock").string()).c_str(), 1);
  for (auto mode : {RecordingMode::Mic, RecordingMode::System, RecordingMode::Both}) {
    SessionConfig c;
    c.dir = dir / std::string(to_text(mode));
    c.mode = mode;
    const auto begin = Clock::now();
    auto session = RecordingSession::start(c);
    ASSERT_FALSE(session) << to_text(mode);
    EXPECT_EQ(session.error().code(), "audio.server_unavailable") << to_text(mode) << ": " << session.error().message();
    EXPECT_LT(Clock::now() - begin, kStartTimeout) << to_text(mode);
  }
  EXPECT_EQ(system_audio_support().to_json().dump(), R"({"available":false,"reason":"server_unavailable"})");
  std::filesystem::remove_all(dir);
}

TEST_F(HungServer, TheFirstSupportCheckOfAHungServerTellsTheServerFault) {
  stop_server();
  const auto begin = Clock::now();
  EXPECT_EQ(system_audio_support().to_json().dump(), R"({"available":false,"reason":"server_unavailable"})");
  EXPECT_LT(Clock::now() - begin, 1s);
  std::this_thread::sleep_for(device::kServerTimeout + 500ms);
  EXPECT_EQ(system_audio_support().to_json().dump(), R"({"available":false,"reason":"server_unavailable"})");
}

TEST_F(HungServer, DeviceAnswersStayImmediateAndListOnlyTheServersDevices) {
  auto known = list_devices();
  for (int i = 0; i < 100 && std::ranges::none_of(known, [](const auto& d) { return d.id == "pipemic"; }); ++i) {
    std::this_thread::sleep_for(20ms);
    known = list_devices();
  }
  ASSERT_TRUE(std::ranges::any_of(known, [](const auto& d) { return d.id == "pipemic"; }));
  auto server_devices = server_->pactl({"list", "short", "sources"});
  ASSERT_TRUE(server_devices);
  *server_devices += *server_->pactl({"list", "short", "sinks"});

  // a device event that may reach us only once the server runs again: answers then
  // try a fresh listing, which cannot come, and give the last one meanwhile
  ASSERT_TRUE(server_->add_null_sink("late", "Late_Speakers"));
  stop_server();
  auto check = [&](const char* when) {
    auto begin = Clock::now();
    auto devices = list_devices();
    auto support = system_audio_support();
    EXPECT_LT(Clock::now() - begin, 1s) << when;
    EXPECT_EQ(devices, known) << when;
    EXPECT_TRUE(support.available) << when;
    for (const auto& d : devices) EXPECT_NE(server_devices->find("\t" + d.id + "\t"), std::string::npos) << d.id;
  };
  check("just after the stop");
  check("while a listing waits on the server");
  std::this_thread::sleep_for(device::kServerTimeout + 500ms);
  check("after a listing gave up");
}

}  // namespace
}  // namespace ostrel::audio
