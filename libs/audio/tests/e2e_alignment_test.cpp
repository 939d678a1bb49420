// Where the audio of each track lands, against a private PulseAudio server and a
// private PipeWire stack: a microphone fed at real-time pace with clicks captured at
// known moments, and an output that was idle at a high latency when the recording
// began, playing loud bursts. The output's track is judged against a microphone that
// hears the same output (its monitor itself, or on PipeWire a source remapped from
// it), a reference that trusts neither server's latency estimates.
#include "ostrel/audio/session.hpp"
#include "ostrel/audio/testing/event_log.hpp"
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <cmath>
#include <numbers>
#include <thread>
#include <tuple>

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;
using Type = SessionEvent::Type;

constexpr double kQuiet = 0.05;  // always there, so that a track's first sample shows where it begins
constexpr double kLoud = 0.8;
constexpr std::size_t kLoudSamples = 160;  // 10 ms at 16 kHz

// Feeds a 16 kHz signal at real-time pace through `write(chunk)`, 10 ms at a time on a
// fixed schedule; a burst asked for with `burst()` starts with the next chunk, and
// `played(due)` tells, just before that chunk (due at `due`) is written, when it
// will be played.
class Feeder {
 public:
  using Played = std::function<Clock::time_point(Clock::time_point due)>;
  Feeder(std::uint32_t rate, std::function<bool(std::span<const float>)> write, Played played)
      : rate_(rate), write_(std::move(write)), played_(std::move(played)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  void stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  // When the burst asked for last began to play.
  std::optional<Clock::time_point> burst() {
    bursts_wanted_++;
    for (int i = 0; i < 300 && bursts_done_ < bursts_wanted_; ++i) std::this_thread::sleep_for(10ms);
    if (bursts_done_ < bursts_wanted_) return std::nullopt;
    return Clock::time_point(Clock::duration(last_burst_.load()));
  }

 private:
  void run(const std::stop_token& stop) {
    // a feeder that the machine's load delays would blur the moments it notes; where
    // the system allows, it runs ahead of ordinary threads
    sched_param param{};
    param.sched_priority = 10;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    const std::size_t chunk = rate_ / 100;
    std::vector<float> samples(chunk);
    std::uint64_t n = 0;
    auto next = Clock::now();
    while (!stop.stop_requested()) {
      const bool loud = bursts_started_ < bursts_wanted_;
      for (auto& v : samples) {
        const double t = static_cast<double>(n++) / rate_;
        v = static_cast<float>((loud ? kLoud : kQuiet) * std::sin(2 * std::numbers::pi * 300 * t));
      }
      if (loud) {
        ++bursts_started_;
        last_burst_ = played_(next).time_since_epoch().count();
      }
      if (!write_(samples)) return;
      if (loud) ++bursts_done_;
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  }

  std::uint32_t rate_;
  std::function<bool(std::span<const float>)> write_;
  Played played_;
  std::atomic<int> bursts_wanted_{0}, bursts_started_{0}, bursts_done_{0};
  std::atomic<Clock::rep> last_burst_{0};
  std::jthread thread_;
};

// Where the first burst after `from` begins in a track.
std::optional<std::size_t> burst_at(const std::vector<std::int16_t>& track, std::size_t from) {
  for (std::size_t i = from; i < track.size(); ++i)
    if (std::abs(track[i]) > 0.4 * 32767) return i;
  return std::nullopt;
}

std::size_t leading_zeros(const std::vector<std::int16_t>& track) {
  std::size_t n = 0;
  while (n < track.size() && track[n] == 0) ++n;
  return n;
}

// What the microphone of a recording is: the pipe source that the clicks are written
// to, or a source that hears the output (its monitor, or a source remapped from that
// monitor, which the servers treat as an ordinary microphone).
enum class Mic { Pipe, OutputMonitor, Remapped };

// One recording across a pause, with the moments the feeders and the session noted.
// Where the microphone hears the output, both tracks hear the bursts.
struct Recorded {
  Mic mic = Mic::Pipe;
  bool clicks_timed = true;  // whether the server counts how long the clicks waited in the pipe
  std::vector<std::int16_t> mic_track, system_track;
  Clock::time_point click_a, onset_a, click_b, onset_b;
  Clock::time_point started, paused, resumed, stopping;
};

// What of a recording lies where it should not, in words.
std::vector<std::string> misplaced(const Recorded& r) {
  std::vector<std::string> problems;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };
  const auto pause = r.resumed - r.paused;
  // where a moment lies in the tracks, in 16 kHz samples
  auto position = [&](Clock::time_point t, bool after_pause) {
    return std::chrono::duration<double>(t - r.started - (after_pause ? pause : Clock::duration{})).count() * 16000;
  };
  constexpr double k20ms = 320;
  // both begin with audio at the session's start
  check(leading_zeros(r.mic_track) < k20ms, "the microphone's track begins late");
  check(leading_zeros(r.system_track) < k20ms, "the output's track begins late");
  // The microphone's clicks are judged by when they were captured, which is exact. The
  // output's bursts are judged against a microphone that hears the same output. The
  // server's own estimate of when its null sink plays is off by tens of milliseconds
  // now and then (on a fresh sink, whose latency drops as the monitor joins, and on a
  // loaded machine): it only tells that a burst played while the recording ran and
  // where to look for it.
  constexpr double kEstimateError = 2400;  // 150 ms
  struct Landing {
    const char* what;
    const std::vector<std::int16_t>& track;
    Clock::time_point played;
    bool after_pause;
    double tolerance;
  };
  std::vector<Landing> landings{{"onset before the pause", r.system_track, r.onset_a, false, kEstimateError},
                                {"onset after the resume", r.system_track, r.onset_b, true, kEstimateError}};
  if (r.mic != Mic::Pipe) {
    // The monitor is the output's own stream and a remapped source goes its own way
    // through the server; either way each stream is placed by its own timing reports,
    // which agree within a few milliseconds on a quiet machine and drift apart on a
    // loaded one: the bound is what the tracks promise.
    const double tolerance = k20ms;
    for (auto [what, played, after_pause] : {std::tuple{"onset before the pause", r.onset_a, false},
                                             std::tuple{"onset after the resume", r.onset_b, true}}) {
      const double expected = position(played, after_pause);
      const auto from = static_cast<std::size_t>(std::max(0.0, expected - 4000));
      auto in_mic = burst_at(r.mic_track, from);
      auto in_system = burst_at(r.system_track, from);
      if (!in_mic) problems.push_back(std::string(what) + " is missing from the microphone's track");
      if (!in_mic || !in_system) continue;  // the output's is reported as missing below
      const double apart = static_cast<double>(*in_mic) - static_cast<double>(*in_system);
      check(std::abs(apart) <= tolerance,
            std::string(what) + " lies " + std::to_string(apart / 16) + " ms apart in the tracks");
    }
  } else if (r.clicks_timed) {
    landings.push_back({"click before the pause", r.mic_track, r.click_a, false, k20ms});
    landings.push_back({"click after the resume", r.mic_track, r.click_b, true, k20ms});
  }
  for (const auto& l : landings) {
    // played while the recording ran
    if (l.after_pause)
      check(l.played > r.resumed && l.played < r.stopping - 100ms,
            std::string(l.what) + " played outside the recording");
    else
      check(l.played > r.started && l.played < r.paused - 100ms, std::string(l.what) + " played outside the recording");
    const double expected = position(l.played, l.after_pause);
    auto found = burst_at(l.track, static_cast<std::size_t>(std::max(0.0, expected - 4000)));
    if (!found) {
      problems.push_back(std::string(l.what) + " is missing");
      continue;
    }
    const double off = static_cast<double>(*found) - expected;
    check(std::abs(off) <= l.tolerance, std::string(l.what) + " is off by " + std::to_string(off / 16) + " ms");
  }
  // as long as the recording ran, paused time aside
  const double active = position(r.stopping, true);
  check(std::abs(static_cast<double>(r.mic_track.size()) - active) <= 800,
        "the tracks last " + std::to_string(r.mic_track.size() / 16) + " ms for " + std::to_string(active / 16) +
            " ms recorded");
  check(r.mic_track.size() == r.system_track.size(), "the tracks differ in length");
  return problems;
}

struct Server {
  const char* name;
  testing::ServerKind kind;
  testing::Transport transport;
};

class Alignment : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    auto s = GetParam().kind == testing::ServerKind::PipeWire ? testing::PulseServer::start(GetParam().kind)
                                                              : testing::PulseServer::start(GetParam().transport);
    ASSERT_TRUE(s) << s.error();
    server_.emplace(std::move(*s));
    fifo_ = server_->dir() / "micfifo";
    ASSERT_TRUE(server_->add_pipe_source("pipemic", fifo_));
    ASSERT_TRUE(server_->add_null_sink("slow", "Slow_Speakers"));
    if (server_->kind() == testing::ServerKind::PipeWire)
      ASSERT_TRUE(server_->load_module("module-remap-source", {"master=slow.monitor", "source_name=vmic"}));
    // The pipe source leaves what is written in the pipe until somebody records; a
    // recorder of its own keeps the pipe drained, as a microphone delivers all along.
    auto drain = testing::Child::spawn({"parec", "-d", "pipemic", "--raw"}, {}, "/dev/null");
    ASSERT_TRUE(drain) << drain.error();
    drain_.emplace(std::move(*drain));
  }

  // A recording of clicks on the microphone and bursts on the output, before a pause
  // and after the resume.
  void record_across_a_pause(const std::string& name, Mic mic_kind, std::optional<Recorded>& recorded) {
    // the microphone: exactly what is written to the pipe; like a device, it hands over
    // each 10 ms once they have been captured, so a click was captured 10 ms before its
    // chunk was due (a chunk written late was still captured on time)
    int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<int, void (*)(int*)> pipe_closer(&fd, [](int* f) { ::close(*f); });
    // the output: a player that asks for a second of latency, so that the sink renders
    // far ahead and a new monitor gets its first data only at the next render
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 16000 * 4, static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
    int err = 0;
    std::unique_ptr<pa_simple, void (*)(pa_simple*)> player(
        pa_simple_new(nullptr, "alignment-test", PA_STREAM_PLAYBACK, "slow", "tone", &spec, nullptr, &attr, &err),
        pa_simple_free);
    ASSERT_TRUE(player) << pa_strerror(err);
    Feeder mic(
        16000, [fd](std::span<const float> s) { return ::write(fd, s.data(), s.size_bytes()) > 0; },
        [](Clock::time_point due) { return due - 10ms; });
    Feeder tone(
        16000,
        [p = player.get()](std::span<const float> s) {
          return pa_simple_write(p, s.data(), s.size_bytes(), nullptr) == 0;
        },
        [p = player.get()](Clock::time_point) {
          int e = 0;
          return Clock::now() + std::chrono::microseconds(pa_simple_get_latency(p, &e));
        });
    std::this_thread::sleep_for(1500ms);  // the sink settles at the player's latency

    testing::EventLog events;
    std::atomic<Clock::rep> recording_at{0}, paused_at{0}, resumed_at{0}, stopping_at{0};
    SessionConfig config;
    config.dir = server_->dir() / name;
    config.mode = RecordingMode::Both;
    config.mic_device_id = mic_kind == Mic::Pipe ? "pipemic" : mic_kind == Mic::OutputMonitor ? "slow.monitor" : "vmic";
    config.output_device_id = "slow";
    config.on_event = [&, log = events.callback()](const SessionEvent& e) {
      const auto now = Clock::now().time_since_epoch().count();
      if (e.type == Type::State) {
        if (e.state == SessionState::Recording) (recording_at == 0 ? recording_at : resumed_at) = now;
        if (e.state == SessionState::Paused) paused_at = now;
        if (e.state == SessionState::Stopping) stopping_at = now;
      }
      log(e);
    };
    auto session = RecordingSession::start(config);
    ASSERT_TRUE(session) << session.error().message();
    // the output plays about a second after the player writes
    auto onset_a = tone.burst();
    std::this_thread::sleep_for(700ms);
    auto click_a = mic.burst();
    std::this_thread::sleep_for(1300ms);
    ASSERT_TRUE((*session)->pause());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE((*session)->resume());
    auto onset_b = tone.burst();
    std::this_thread::sleep_for(700ms);
    auto click_b = mic.burst();
    std::this_thread::sleep_for(1500ms);
    auto out = (*session)->stop();
    mic.stop();
    tone.stop();
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(click_a && onset_a && click_b && onset_b);
    EXPECT_TRUE(events.of(Type::SourceFailed).empty());

    auto at = [](const std::atomic<Clock::rep>& v) { return Clock::time_point(Clock::duration(v.load())); };
    // PipeWire's pipe source hands on what was written to the pipe 10 to 60 ms later,
    // by an amount that changes from one recording to the next, and its reports leave
    // that time out (its latency stays at 5.5 ms)
    const bool clicks_timed = server_->kind() == testing::ServerKind::PulseAudio;
    recorded = Recorded{mic_kind,
                        clicks_timed,
                        testing::read_pcm16_samples(out->tracks[0].path),
                        testing::read_pcm16_samples(out->tracks[1].path),
                        *click_a,
                        *onset_a,
                        *click_b,
                        *onset_b,
                        at(recording_at),
                        at(paused_at),
                        at(resumed_at),
                        at(stopping_at)};
  }

  // Every recording is judged, the first on a fresh sink too. PulseAudio's remapped
  // source hands on its output's first audio more than a second late when it resumes,
  // and its reports do not tell: there the monitor itself is the reference.
  void expect_aligned() {
    const bool remapped = server_->kind() == testing::ServerKind::PipeWire;  // as SetUp loads it
    for (auto [name, mic] :
         {std::pair{"rec", Mic::Pipe}, std::pair{"remapped", Mic::Remapped},
          std::pair{"same-output", Mic::OutputMonitor}, std::pair{"again", Mic::Pipe},
          std::pair{"same-output-again", Mic::OutputMonitor}, std::pair{"remapped-again", Mic::Remapped}}) {
      if (mic == Mic::Remapped && !remapped) continue;
      std::optional<Recorded> recorded;
      record_across_a_pause(name, mic, recorded);
      ASSERT_TRUE(recorded) << name;
      for (const auto& p : misplaced(*recorded)) ADD_FAILURE() << name << ": " << p;
    }
  }

  std::optional<testing::PulseServer> server_;
  std::optional<testing::Child> drain_;
  std::filesystem::path fifo_;
};

TEST_P(Alignment, TracksBeginTogetherAndAudioLandsWhereItWasPlayedAcrossAPause) { expect_aligned(); }

// A desktop's PulseAudio hands audio over shared memory: its reads arrive in other
// bursts. PipeWire always does.
INSTANTIATE_TEST_SUITE_P(
    Servers, Alignment,
    ::testing::Values(Server{"PulseAudio", testing::ServerKind::PulseAudio, testing::Transport::Socket},
                      Server{"PulseAudioOverSharedMemory", testing::ServerKind::PulseAudio,
                             testing::Transport::SharedMemory},
                      Server{"PipeWire", testing::ServerKind::PipeWire, testing::Transport::SharedMemory}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::audio
