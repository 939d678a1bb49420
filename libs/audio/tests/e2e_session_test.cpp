// Whole recordings against a private PulseAudio server and a private PipeWire stack:
// a "both" session with its files and mixdown, source loss and recovery, a killed
// recorder and a full disk.
#include "ostrel/audio/mix.hpp"
#include "ostrel/audio/session.hpp"
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/testing/event_log.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

namespace ostrel::audio {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Type = SessionEvent::Type;

class Session : public ::testing::TestWithParam<testing::ServerKind> {
 protected:
  void SetUp() override {
    auto s = testing::PulseServer::start(GetParam());
    ASSERT_TRUE(s) << s.error();
    server_.emplace(std::move(*s));
    root_ = server_->dir() / "recordings";
    dir_ = root_ / "rec";
  }
  SessionConfig config(RecordingMode mode, std::string mic) {
    SessionConfig c;
    c.dir = dir_;
    c.mode = mode;
    c.mic_device_id = std::move(mic);
    c.output_device_id = "spk";
    c.on_event = events_.callback();
    return c;
  }

  // `c` with the moments of its state changes noted, for moment().
  SessionConfig noting_moments(SessionConfig c) {
    c.on_event = [this, log = events_.callback()](const SessionEvent& e) {
      if (e.type == Type::State) {
        std::lock_guard lock(moments_mutex_);
        moments_.emplace_back(e.state, Clock::now());
      }
      log(e);
    };
    return c;
  }
  // When the session entered `state` for the `nth` time (counted from 0).
  Clock::time_point moment(SessionState state, int nth = 0) {
    std::lock_guard lock(moments_mutex_);
    for (const auto& [s, t] : moments_)
      if (s == state && nth-- == 0) return t;
    return Clock::time_point{};
  }

  // A microphone of exact zeros, fed at real time through the pipe source's FIFO.
  void start_zero_mic() { start_zero_mic_named("pipemic", {}); }
  void start_zero_mic_named(const std::string& name, const std::string& description) {
    auto fifo = server_->dir() / (name + ".fifo");
    ASSERT_TRUE(server_->add_pipe_source(name, fifo, description));
    zero_mics_.push_back(std::make_unique<testing::PipeTone>(fifo, 16000, 440, 0.0));
  }

  stdfs::path tone(double seconds) const {
    auto path = server_->dir() / "tone.wav";
    auto mono = testing::sine(1000, 0.5, 48000, static_cast<std::size_t>(48000 * seconds));
    std::vector<float> stereo;
    for (float v : mono) stereo.insert(stereo.end(), {v, v});
    EXPECT_TRUE(testing::write_wav_i16(path, 48000, 2, stereo));
    return path;
  }

  std::optional<testing::PulseServer> server_;
  stdfs::path root_, dir_;
  testing::EventLog events_;
  std::mutex moments_mutex_;
  std::vector<std::pair<SessionState, Clock::time_point>> moments_;
  std::vector<std::unique_ptr<testing::PipeTone>> zero_mics_;
};

TEST_P(Session, BothSourcesGiveAlignedTracksLevelsSilenceAndAMixdown) {
  start_zero_mic();
  auto s = RecordingSession::start(noting_moments(config(RecordingMode::Both, "pipemic")));
  ASSERT_TRUE(s) << s.error().message();
  auto player = server_->play(tone(8), "spk");
  ASSERT_TRUE(player);
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE((*s)->pause());
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE((*s)->resume());
  std::this_thread::sleep_for(2500ms);
  auto out = (*s)->stop();
  ASSERT_TRUE(out) << out.error().message();

  ASSERT_EQ(out->tracks.size(), 2u);
  const auto& mic = out->tracks[0];
  const auto& sys = out->tracks[1];
  EXPECT_EQ(mic.path, dir_ / "mic.wav");
  EXPECT_EQ(sys.path, dir_ / "system.wav");
  EXPECT_EQ(mic.samples, sys.samples);
  for (const auto& t : out->tracks) EXPECT_EQ(stdfs::file_size(t.path), 44 + 2 * t.samples);
  // the paused 1.5 s are not in the tracks: the recording runs from its "recording"
  // state to its "stopping" one, pause aside
  const auto active = (moment(SessionState::Stopping) - moment(SessionState::Recording)) -
                      (moment(SessionState::Recording, 1) - moment(SessionState::Paused));
  EXPECT_NEAR(static_cast<double>(mic.samples) / 16000, std::chrono::duration<double>(active).count(), 0.05);

  ASSERT_EQ(events_.of(Type::SourceSilent, SourceKind::Mic).size(), 1u);
  EXPECT_TRUE(events_.of(Type::SourceSilent, SourceKind::System).empty());
  float loudest = 0;
  for (const auto& e : events_.of(Type::Level, SourceKind::System)) loudest = std::max(loudest, e.rms);
  EXPECT_NEAR(loudest, 0.5 / std::sqrt(2.0), 0.05);

  auto mixed = mix::mixdown({mic.path, sys.path}, dir_ / "mixed.wav", root_);
  ASSERT_TRUE(mixed) << mixed.error().message();
  EXPECT_EQ(*mixed, mic.samples);
  auto a = testing::read_pcm16_samples(mic.path);
  auto b = testing::read_pcm16_samples(sys.path);
  auto m = testing::read_pcm16_samples(dir_ / "mixed.wav");
  ASSERT_EQ(m.size(), a.size());
  for (std::size_t i = 0; i < m.size(); ++i) ASSERT_NEAR(m[i], std::clamp(a[i] + b[i], -32767, 32767), 1) << i;
}

TEST_P(Session, LostSystemSourceIsRetriedThenGivenUpWhileTheMicGoesOn) {
  ASSERT_TRUE(server_->add_sine_source("sinemic", 440));
  auto s = RecordingSession::start(config(RecordingMode::Both, "sinemic"));
  ASSERT_TRUE(s) << s.error().message();
  std::this_thread::sleep_for(1s);
  auto sink = server_->find_module("sink_name=spk ");
  ASSERT_TRUE(sink);
  ASSERT_TRUE(server_->unload_module(*sink));
  ASSERT_TRUE(events_.wait_for(Type::SourceFailed, SourceKind::System, 10s));
  ASSERT_TRUE(events_.wait_for(Type::SourceLost, SourceKind::System, testing::kSourceLostWithin));
  auto out = (*s)->stop();
  ASSERT_TRUE(out);
  EXPECT_TRUE(events_.of(Type::SourceRecovered, SourceKind::System).empty());
  EXPECT_TRUE(events_.of(Type::SourceFailed, SourceKind::Mic).empty());
  // the microphone kept recording after the loss (the sine source delivers in blocks
  // of two seconds, so its last block may not have come before the stop)
  auto mic = testing::read_pcm16_samples(out->tracks[0].path);
  ASSERT_GE(mic.size(), 16000u * 15);
  float late_peak = 0;
  for (std::size_t i = mic.size() - 4 * 16000; i < mic.size() - 3 * 16000; ++i)
    late_peak = std::max(late_peak, std::fabs(mic[i] / 32767.0f));
  EXPECT_GT(late_peak, 0.1f);
}

TEST_P(Session, SystemSourceBackWithinTheRetriesIsRecovered) {
  ASSERT_TRUE(server_->add_sine_source("sinemic", 440));
  auto s = RecordingSession::start(config(RecordingMode::Both, "sinemic"));
  ASSERT_TRUE(s) << s.error().message();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(server_->unload_module(*server_->find_module("sink_name=spk ")));
  ASSERT_TRUE(events_.wait_for(Type::SourceFailed, SourceKind::System, 10s));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(server_->add_null_sink("spk", "Desk_Speakers"));
  ASSERT_TRUE(events_.wait_for(Type::SourceRecovered, SourceKind::System, 20s));
  auto out = (*s)->stop();
  ASSERT_TRUE(out);
  EXPECT_TRUE(events_.of(Type::SourceLost, SourceKind::System).empty());
  EXPECT_EQ(out->tracks[0].samples, out->tracks[1].samples);
}

// A system level loud enough to be the tone, after the first `mark` events.
bool tone_level(const SessionEvent& e) {
  return e.type == Type::Level && e.source == SourceKind::System && e.rms > 0.1f;
}

// A desktop suspends an output and resumes it while it plays: the track carries the
// output's audio again within 2 s of the resume, and a source that gives only silence
// although it should deliver is told to the user.
TEST_P(Session, SystemTrackCarriesTheOutputAgainSoonAfterASuspendAndResume) {
  auto fifo = server_->dir() / "micfifo";
  ASSERT_TRUE(server_->add_pipe_source("pipemic", fifo));
  testing::PipeTone voice(fifo);
  auto s = RecordingSession::start(config(RecordingMode::Both, "pipemic"));
  ASSERT_TRUE(s) << s.error().message();
  auto player = server_->play(tone(30), "spk");
  ASSERT_TRUE(player);
  ASSERT_TRUE(events_.first_after(0, tone_level, 10s));
  ASSERT_TRUE(server_->pactl({"suspend-sink", "spk", "1"}));
  std::this_thread::sleep_for(1s);
  const auto mark = events_.count();
  ASSERT_TRUE(server_->pactl({"suspend-sink", "spk", "0"}));
  ASSERT_TRUE(events_.first_after(mark, tone_level, 10s));
  // and it stays
  std::this_thread::sleep_for(3s);
  const auto later = events_.count();
  EXPECT_TRUE(events_.first_after(later, tone_level, 1s));
  auto told = events_.first_after(
      mark, [](const SessionEvent& e) { return e.type == Type::SourceFailed; }, 0ms);
  if (told) {
    EXPECT_NE(told->message.find("Desk_Speakers"), std::string::npos) << told->message;
  }
  ASSERT_TRUE((*s)->stop());
}

// A system event of the type whose message names the device.
bool system_event_naming(const SessionEvent& e, Type type, const std::string& device) {
  return e.type == type && e.source == SourceKind::System && e.message.find(device) != std::string::npos;
}

// Following the default output, the system track records what the user hears: a new
// default moves it, the followed output gone moves it to the default that is left,
// and the followed output back moves it back; each move is told with the device.
TEST_P(Session, SystemTrackFollowsTheDefaultOutputAcrossChangesAndReturns) {
  ASSERT_TRUE(server_->pactl({"set-default-sink", "spk"}));
  ASSERT_TRUE(server_->add_null_sink("spk2", "Other_Speakers"));
  auto fifo = server_->dir() / "micfifo";
  ASSERT_TRUE(server_->add_pipe_source("pipemic", fifo));
  testing::PipeTone voice(fifo);
  auto c = config(RecordingMode::Both, "pipemic");
  c.output_device_id.reset();
  auto s = RecordingSession::start(c);
  ASSERT_TRUE(s) << s.error().message();
  std::optional<testing::Child> on_spk2;
  if (auto player = server_->play(tone(60), "spk2")) on_spk2.emplace(std::move(*player));
  ASSERT_TRUE(on_spk2);

  auto mark = events_.count();
  ASSERT_TRUE(server_->pactl({"set-default-sink", "spk2"}));
  ASSERT_TRUE(events_.first_after(
      mark, [](const auto& e) { return system_event_naming(e, Type::SourceRecovered, "Other_Speakers"); }, 30s));
  // (PulseAudio's null sink hands a new monitor stream its first audio only when it
  // next renders, up to two seconds later)
  EXPECT_TRUE(events_.first_after(mark, tone_level, 6s));

  ASSERT_TRUE(server_->pactl({"set-default-sink", "spk"}));
  ASSERT_TRUE(events_.first_after(
      mark, [](const auto& e) { return system_event_naming(e, Type::SourceRecovered, "Desk_Speakers"); }, 30s));
  // the followed output goes: the track records the one that is left, and says so
  mark = events_.count();
  ASSERT_TRUE(server_->unload_module(*server_->find_module("sink_name=spk ")));
  ASSERT_TRUE(events_.first_after(
      mark, [](const auto& e) { return system_event_naming(e, Type::SourceRecovered, "Other_Speakers"); }, 6s));
  EXPECT_TRUE(events_.first_after(mark, tone_level, 6s));
  // and it comes back as the default: the track follows it there
  on_spk2.reset();
  mark = events_.count();
  ASSERT_TRUE(server_->add_null_sink("spk", "Desk_Speakers"));
  ASSERT_TRUE(server_->pactl({"set-default-sink", "spk"}));
  auto on_spk = server_->play(tone(60), "spk");
  ASSERT_TRUE(on_spk);
  ASSERT_TRUE(events_.first_after(
      mark, [](const auto& e) { return system_event_naming(e, Type::SourceRecovered, "Desk_Speakers"); }, 30s));
  EXPECT_TRUE(events_.first_after(mark, tone_level, 6s));
  ASSERT_TRUE((*s)->stop());
}

// The default microphone is unplugged: the server moves the stream, or the client
// follows the new default; the user is told which device the track records now, and
// that it only gives digital silence.
TEST_P(Session, UnpluggedDefaultMicrophoneTellsTheDeviceTheTrackRecordsNow) {
  auto fifo = server_->dir() / "micfifo";
  auto mic = server_->add_pipe_source("pipemic", fifo);
  ASSERT_TRUE(mic);
  testing::PipeTone voice(fifo);
  start_zero_mic_named("usbmic", "USB_Microphone");
  ASSERT_TRUE(server_->pactl({"set-default-source", "pipemic"}));
  auto c = config(RecordingMode::Mic, "");
  c.mic_device_id.reset();
  auto s = RecordingSession::start(c);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE(events_.first_after(
      0, [](const auto& e) { return e.type == Type::Level && e.source == SourceKind::Mic && e.rms > 0.1f; }, 10s));
  const auto mark = events_.count();
  ASSERT_TRUE(server_->pactl({"set-default-source", "usbmic"}));
  ASSERT_TRUE(server_->unload_module(*mic));
  auto names_usb = [](Type type) {
    return [type](const SessionEvent& e) {
      return e.type == type && e.source == SourceKind::Mic && e.device.find("USB_Microphone") != std::string::npos &&
             e.message.find(e.device) != std::string::npos;
    };
  };
  ASSERT_TRUE(events_.first_after(mark, names_usb(Type::SourceRecovered), 10s));
  ASSERT_TRUE(events_.first_after(mark, names_usb(Type::SourceSilent), 15s));
  ASSERT_TRUE((*s)->stop());
}

// A desktop's session manager restarts PipeWire's protocol server during a recording:
// the devices it made go with it and come back, both sources recover, and the tracks
// last as long as the recording ran.
TEST_P(Session, TracksLastAsLongAsTheRecordingAcrossAProtocolServerRestart) {
  if (GetParam() != testing::ServerKind::PipeWire) GTEST_SKIP() << "only PipeWire has a protocol server of its own";
  auto fifo = server_->dir() / "micfifo";
  ASSERT_TRUE(server_->add_pipe_source("pipemic", fifo));
  testing::PipeTone voice(fifo);
  auto s = RecordingSession::start(noting_moments(config(RecordingMode::Both, "pipemic")));
  ASSERT_TRUE(s) << s.error().message();
  auto player = server_->play(tone(30), "spk");
  ASSERT_TRUE(player);
  ASSERT_TRUE(events_.first_after(0, tone_level, 10s));
  ASSERT_TRUE(server_->restart_protocol_server());
  // the devices come back once both sources have noticed their loss
  for (auto kind : {SourceKind::Mic, SourceKind::System})
    ASSERT_TRUE(events_.wait_for(Type::SourceFailed, kind, 20s)) << to_text(kind);
  ASSERT_TRUE(server_->add_null_sink("spk", "Desk_Speakers"));
  ASSERT_TRUE(server_->add_pipe_source("pipemic", fifo));
  for (auto kind : {SourceKind::Mic, SourceKind::System})
    ASSERT_TRUE(events_.wait_for(Type::SourceRecovered, kind, 20s)) << to_text(kind);
  auto again = server_->play(tone(30), "spk");
  ASSERT_TRUE(again);
  const auto mark = events_.count();
  ASSERT_TRUE(events_.first_after(mark, tone_level, 10s));
  auto out = (*s)->stop();
  ASSERT_TRUE(out) << out.error().message();
  const auto active = moment(SessionState::Stopping) - moment(SessionState::Recording);
  ASSERT_EQ(out->tracks.size(), 2u);
  for (const auto& track : out->tracks)
    EXPECT_NEAR(static_cast<double>(track.samples) / 16000, std::chrono::duration<double>(active).count(), 0.05)
        << track.path;
}

INSTANTIATE_TEST_SUITE_P(Servers, Session, ::testing::ValuesIn(testing::kServerKinds),
                         [](const auto& info) { return testing::to_string(info.param); });

std::string read_text(const stdfs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t header_data_size(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  unsigned char h[44] = {};
  in.read(reinterpret_cast<char*>(h), 44);
  return static_cast<std::uint32_t>(h[40] | h[41] << 8 | h[42] << 16 | h[43] << 24);
}

TEST_P(Session, KilledRecorderLeavesTracksThatRepairToAllButTheLastTwoSeconds) {
  start_zero_mic();
  auto log = server_->dir() / "helper.out";
  auto helper = testing::Child::spawn({AUDIO_SESSION_HELPER, dir_.string(), "both", "pipemic", "60"}, {}, log);
  ASSERT_TRUE(helper);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (read_text(log).find("started") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_NE(read_text(log).find("started"), std::string::npos) << read_text(log);
  auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(5500ms);
  helper->signal(SIGKILL);
  auto recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(helper->wait_for(5s));

  for (const char* name : {"mic.wav", "system.wav"}) {
    auto path = dir_ / name;
    auto samples = repair_header(path, root_);
    ASSERT_TRUE(samples) << samples.error().message();
    EXPECT_GE(static_cast<double>(*samples) / 16000, recorded - 2.0) << name;
    EXPECT_EQ(header_data_size(path), *samples * 2);
    EXPECT_EQ(stdfs::file_size(path), 44 + *samples * 2);
    auto reader = mix::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->declared_samples(), *samples);
  }
}

TEST_P(Session, FullDiskIsReportedAndLeavesAValidFile) {
  start_zero_mic();
  auto log = server_->dir() / "helper.out";
  const std::uint64_t limit = 44 + 16000 * 2 * 2;  // room for two seconds
  auto helper = testing::Child::spawn(
      {AUDIO_SESSION_HELPER, dir_.string(), "mic", "pipemic", "5", std::to_string(limit)}, {}, log);
  ASSERT_TRUE(helper);
  auto status = helper->wait_for(60s);
  ASSERT_TRUE(status);
  auto out = read_text(log);
  EXPECT_EQ(*status, 0) << out;
  EXPECT_NE(out.find(R"(event {"type":"source_failed","source":"mic","message":"文件读写失败:)"), std::string::npos)
      << out;
  EXPECT_NE(out.find(R"(event {"type":"source_lost","source":"mic"})"), std::string::npos) << out;
  EXPECT_NE(out.find("output "), std::string::npos) << out;
  auto path = dir_ / "mic.wav";
  auto size = stdfs::file_size(path);
  EXPECT_LE(size, limit);
  EXPECT_GT(size, 44u + 16000u);
  EXPECT_EQ(header_data_size(path), size - 44);
}

}  // namespace
}  // namespace ostrel::audio
