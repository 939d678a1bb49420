// One probe snapshot on a machine with about 300 processes and 20 streams (10 capture,
// 10 playback, on a private PulseAudio server), beside the bare commands it stands for:
// both pactl listings and ps, run through the same process runner.
#include "ostrel/base/process.hpp"
#include "ostrel/meeting/probe.hpp"
#include "ostrel/meeting/testing/fake_apps.hpp"
#include "ostrel/meeting/testing/support.hpp"
#include "samples.hpp"

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <memory>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;
using audio::testing::Child;

// A floor rather than an exact figure: a machine that already runs more processes gets no extra
// ones.
constexpr int kTargetProcesses = 300;
constexpr int kStreamsPerKind = 10;

// Each process has a directory in /proc named by its number, so entries that start with a digit
// are counted and names such as "meminfo" are not.
int process_count() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    n += std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])) ? 1 : 0;
  return n;
}

// The short listing prints one line per stream, so newlines are counted. A pactl call that fails
// adds nothing, which makes the count too low and keeps the constructor's wait polling.
int stream_count(const audio::testing::PulseServer& server) {
  int n = 0;
  for (const char* kind : {"source-outputs", "sink-inputs"})
    if (auto out = server.pactl({"list", "short", kind}))
      for (char c : *out) n += c == '\n';
  return n;
}

// Members are destroyed in reverse order: the children first, then the fake apps, then the server
// that their streams connect to. Keep the declarations in this order.
struct Machine {
  std::unique_ptr<audio::testing::PulseServer> server;
  std::unique_ptr<meeting::testing::FakeApps> apps;
  std::vector<Child> children;

  Machine() {
    auto s = audio::testing::PulseServer::start();
    if (!s) throw std::runtime_error(s.error());
    server = std::make_unique<audio::testing::PulseServer>(std::move(*s));
    if (!server->add_sine_source("sinemic", 440)) throw std::runtime_error("no sine source");
    apps =
        std::make_unique<meeting::testing::FakeApps>(std::vector<std::string>{"wemeet", "recorder", "zoom", "player"});
    // The first round starts the meeting pair, "wemeet" recording and "zoom" playing; the other
    // nine rounds add "recorder" and "player" streams. That makes 10 streams of each kind, 20 in
    // all.
    for (int i = 0; i < kStreamsPerKind; ++i) {
      children.push_back(*apps->record(i == 0 ? "wemeet" : "recorder", "sinemic"));
      children.push_back(*apps->play(i == 0 ? "zoom" : "player", "spk"));
    }
    // A started child needs time to connect, so the count is polled for up to 20 seconds. Without
    // this wait the first snapshots would be timed with fewer streams than the benchmark is meant
    // to have.
    if (!meeting::testing::eventually([&] { return stream_count(*server) == 2 * kStreamsPerKind; }, 20s))
      throw std::runtime_error("the streams did not appear");
    // The processes are counted once, after the streams are up, and the gap is filled with
    // sleepers: 260 found means 40 started. Each sleeps for an hour, so it has to outlast the
    // whole run.
    for (int n = process_count(); n < kTargetProcesses; ++n) children.push_back(*Child::spawn({"sleep", "3600"}));
    std::printf("processes: %d, streams: %d\n", process_count(), stream_count(*server));
  }
};

// Built on the first call and shared by both benchmarks, so both measure the same processes and
// streams. If the constructor throws, the next call tries again.
Machine& machine() {
  static Machine m;
  return m;
}

void BM_ProbeSnapshot(benchmark::State& state) {
  machine();
  meeting::Probe probe(meeting::Catalog::bundled());
  auto first = probe.snapshot();  // the program files are read once per process
  // An error set before the timed loop makes the library skip the loop, so no samples are stored
  // and the comparison shows zeros for this row.
  if (first.mic_apps.empty() || first.output_apps.empty()) state.SkipWithError("the fake meeting is not seen");
  meeting_bench::measure(state, "probe snapshot", [&] { benchmark::DoNotOptimize(probe.snapshot()); });
}
BENCHMARK(BM_ProbeSnapshot)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// LC_ALL=C keeps the output independent of the user's locale. A run that fails, exits with an
// error or has its output cut throws, so a partial listing never counts as a sample.
process::Result run_bare(const std::string& program, std::vector<std::string> args) {
  const process::Spec spec{.program = program,
                           .args = std::move(args),
                           .env = {{"LC_ALL", "C"}},
                           .deadline = 10s,
                           .out = process::Capture::last(1u << 20, 16u << 20),
                           .err = process::Capture::none()};
  auto r = process::run(spec);
  if (!r || !r->success() || r->out_cut) throw std::runtime_error(program + " failed");
  return std::move(*r);
}

void BM_BareCommands(benchmark::State& state) {
  machine();
  // The three commands run one after another inside one sample, so its wall time is their sum,
  // including the start of each process.
  meeting_bench::measure(state, "pactl x2 + ps (bare)", [&] {
    benchmark::DoNotOptimize(run_bare("pactl", {"-f", "json", "list", "source-outputs"}));
    benchmark::DoNotOptimize(run_bare("pactl", {"-f", "json", "list", "sink-inputs"}));
    benchmark::DoNotOptimize(run_bare("ps", {"-e", "-o", "pid=,ppid=,comm="}));
  });
}
BENCHMARK(BM_BareCommands)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return meeting_bench::run_and_compare(argc, argv, "probe snapshot", "pactl x2 + ps (bare)");
}
