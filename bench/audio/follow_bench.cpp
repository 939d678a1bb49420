// How long the system track of a recording takes to carry the output's audio after a
// change of the default output and after a suspend and resume of the recorded output,
// against a private PulseAudio server and a private PipeWire stack. Beside it, from the
// same run, the server's own pace: a fresh `parec` opened at the moment of the change
// on the monitor that carries the audio, timed to its first block that is not silent.
// The session is timed by its first loud level of the system track, which sums up at
// least 50 ms of audio.
#include "ostrel/audio/session.hpp"
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace {

using namespace ostrel::audio;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

constexpr auto kBound = 20s;  // a move that takes longer counts as failed
constexpr float kLoudRms = 0.1f;

// The moment the session's system track first carries loud audio after arm().
class FirstLoudLevel {
 public:
  SessionEventCallback callback() {
    return [this](const SessionEvent& e) {
      if (e.type != SessionEvent::Type::Level || e.source != SourceKind::System || e.rms < kLoudRms) return;
      std::lock_guard lock(mutex_);
      if (armed_ && !at_) {
        at_ = Clock::now();
        changed_.notify_all();
      }
    };
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    at_.reset();
  }
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kBound, [&] { return at_.has_value(); });
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  std::optional<Clock::time_point> at_;
};

// The reference: `parec` on `monitor`, opened now, until its first block that is not
// silent. Its output comes through a FIFO, read as it arrives.
std::optional<Clock::duration> parec_first_sound(const testing::PulseServer& server, const std::string& monitor,
                                                 Clock::time_point from) {
  const auto fifo = server.dir() / "parec.fifo";
  stdfs::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0600) != 0) return std::nullopt;
  // opened for reading first: the child opens it for writing before it runs parec,
  // and the spawn returns only then
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto parec = testing::Child::spawn(
      {"parec", "-d", monitor, "--raw", "--format=s16le", "--channels=1", "--rate=48000", "--latency-msec=10"}, {},
      fifo);
  if (!parec) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<Clock::duration> found;
  std::int16_t block[480];  // 10 ms
  const auto deadline = from + kBound;
  while (!found && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const auto n = ::read(fd, block, sizeof(block));
    if (n <= 0) {
      if (n == 0 || errno != EAGAIN) break;
      continue;
    }
    const std::span<const std::int16_t> got(block, static_cast<std::size_t>(n) / 2);
    if (std::ranges::any_of(got, [](std::int16_t v) { return std::abs(v) > kLoudRms * 32767; }))
      found = Clock::now() - from;
  }
  ::close(fd);
  return found;
}

stdfs::path tone_file(const testing::PulseServer& server) {
  auto path = server.dir() / "tone.wav";
  auto mono = testing::sine(1000, 0.5, 48000, 48000 * 600);
  std::vector<float> stereo;
  for (float v : mono) stereo.insert(stereo.end(), {v, v});
  (void)testing::write_wav_i16(path, 48000, 2, stereo);
  return path;
}

enum class Change { DefaultOutput, SuspendResume };

// Arguments: the server (its index in kServerKinds) and the change.
void BM_SystemTrackCarriesAudioAfter(benchmark::State& state) {
  const auto kind = testing::kServerKinds[state.range(0)];
  const auto change = static_cast<Change>(state.range(1));
  state.SetLabel(testing::to_string(kind) + (change == Change::DefaultOutput ? ", default output" : ", suspend"));
  auto server = testing::PulseServer::start(kind);
  if (!server) return state.SkipWithError(server.error().c_str());
  if (!server->add_null_sink("spk2", "Other_Speakers")) return state.SkipWithError("no second output");
  // the output that the track comes to record plays all along; the other one is silent
  const std::string playing = change == Change::DefaultOutput ? "spk2" : "spk";
  auto player = server->play(tone_file(*server), playing);
  if (!player) return state.SkipWithError(player.error().c_str());
  double session_s = 0, parec_s = 0;
  int run = 0;
  for (auto _ : state) {
    if (!server->pactl({"set-default-sink", "spk"})) return state.SkipWithError("cannot set the default output");
    FirstLoudLevel loud;
    SessionConfig config;
    config.dir = server->dir() / ("rec" + std::to_string(run++));
    config.mode = RecordingMode::System;
    if (change == Change::SuspendResume) config.output_device_id = "spk";
    config.on_event = loud.callback();
    auto session = RecordingSession::start(config);
    if (!session) return state.SkipWithError(session.error().message().c_str());
    if (change == Change::SuspendResume) {
      loud.arm();
      if (!loud.wait()) return state.SkipWithError("the output's audio never reached the track");
      if (!server->pactl({"suspend-sink", "spk", "1"})) return state.SkipWithError("cannot suspend");
      std::this_thread::sleep_for(1s);  // suspended for a while, as a desktop's idle output is
    }
    loud.arm();
    const auto from = Clock::now();
    const bool changed = change == Change::DefaultOutput ? server->pactl({"set-default-sink", "spk2"}).has_value()
                                                         : server->pactl({"suspend-sink", "spk", "0"}).has_value();
    if (!changed) return state.SkipWithError("cannot change the output");
    const auto reference = parec_first_sound(*server, playing + ".monitor", from);
    const auto carried = loud.wait();
    (void)(*session)->stop();
    if (!reference || !carried) return state.SkipWithError("no audio within the bound");
    session_s += std::chrono::duration<double>(*carried - from).count();
    parec_s += std::chrono::duration<double>(*reference).count();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["session_s"] = session_s / runs;
  state.counters["ref_fresh_parec_s"] = parec_s / runs;
  state.counters["ratio"] = session_s / parec_s;
}
BENCHMARK(BM_SystemTrackCarriesAudioAfter)
    ->ArgsProduct({{0, 1}, {static_cast<int>(Change::DefaultOutput), static_cast<int>(Change::SuspendResume)}})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
