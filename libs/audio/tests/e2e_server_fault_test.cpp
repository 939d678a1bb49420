// A sound server that stops answering (SIGSTOP), against a private PulseAudio server:
// starts fail within their bound instead of hanging, a source whose data stops is
// failed and restarted while the other track goes on, and the device answers stay
// immediate and never offer ALSA's plugins in the server's place.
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

#include <cerrno>
#include <cstring>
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
    // a microphone that talks at real-time pace; what nobody takes (no recording, or
    // the server stopped) is dropped when the pipe is full
    feeder_ = std::jthread([fifo](std::stop_token stop) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      auto tone = testing::sine(440, 0.5, 16000, 160);
      for (auto next = Clock::now(); !stop.stop_requested(); next += 10ms) {
        if (::write(fd, tone.data(), tone.size() * sizeof(float)) < 0 && errno != EAGAIN) break;
        std::this_thread::sleep_until(next + 10ms);
      }
      ::close(fd);
    });
  }
  void TearDown() override {
    resume_server();
    feeder_.request_stop();
    feeder_.join();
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
  std::jthread feeder_;
  testing::EventLog events_;
  std::shared_ptr<testing::FakeSource::Control> system_ = std::make_shared<testing::FakeSource::Control>();
};

TEST_F(HungServer, StartsFailWithinTheirBoundAndAStartAfterTheServerReturnsWorks) {
  stop_server();
  struct Case {
    RecordingMode mode;
    const char* code;
  } cases[] = {{RecordingMode::Mic, "audio.device"}, {RecordingMode::Both, "audio.unsupported.no_loopback_source"}};
  for (const auto& c : cases) {
    auto begin = Clock::now();
    auto session = RecordingSession::start(config(c.mode, std::string("rec-") + std::string(to_text(c.mode))));
    auto took = Clock::now() - begin;
    ASSERT_FALSE(session) << to_text(c.mode);
    EXPECT_EQ(session.error().code(), c.code) << to_text(c.mode);
    EXPECT_LT(took, kStartTimeout) << to_text(c.mode);
  }
  EXPECT_NE(RecordingSession::start(config(RecordingMode::Mic, "rec-text")).error().message().find(device::kServerSilent),
            std::string::npos);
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
  EXPECT_EQ(events_.json_of(Type::SourceFailed, SourceKind::Mic),
            std::vector<std::string>{R"({"type":"source_failed","source":"mic","message":")" +
                                     std::string(kStalledText) + R"("})"});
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
  for (std::size_t i = mic.size() - 16000; i < mic.size() - 4000; ++i) late = std::max(late, std::abs(static_cast<int>(mic[i])));
  EXPECT_GT(late, 0.4 * 32767);  // recording again after the recovery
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
    EXPECT_LT(Clock::now() - begin, 100ms) << when;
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
