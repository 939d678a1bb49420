// CPU of the whole client, its process tree (its threads and WebKit's web and network
// processes, from /proc), while it sits idle
// for 60 s and while it records "both" with the default processing for 60 s, against
// a private PulseAudio server, through the real bridge; the recording again against a
// server that hands audio over shared memory, as a desktop's does, and each split by
// thread. References measured in the
// same run: two `parec` recording the same two streams, and, while idle, an idle X
// client (`xmessage`) and the minimal WebKitGTK host (whose own memory monitor wakes
// on a timer, counted with its own web and network processes) on the same display.
#include "harness.hpp"
#include "process_tree.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

namespace ostrel::e2e {
namespace {

constexpr auto kWindow = std::chrono::seconds(60);

struct WindowCpu {
  std::vector<double> percent;                // of one core, by process tree
  std::map<std::string, double> first_split;  // the first root process's, by thread name
};

// CPU seconds of a process and of every process below it, by pid.
std::map<pid_t, double> tree_cpu_seconds(pid_t root) {
  std::map<pid_t, double> seconds;
  for (pid_t pid : bench::process_tree(root)) seconds[pid] = audio::testing::cpu_seconds(pid);
  return seconds;
}

// What a tree used between two readings; a process started in between counts from zero.
double used_seconds(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
  double total = 0;
  for (const auto& [pid, seconds] : after) {
    auto was = before.find(pid);
    total += seconds - (was == before.end() ? 0 : was->second);
  }
  return total;
}

// Percent of one core that each process tree used over the window, and how the first
// root process's share splits over its threads (by name; threads that start or end
// within the window are left out of the split).
WindowCpu cpu_over_window(const std::vector<pid_t>& roots) {
  std::vector<std::map<pid_t, double>> before;
  for (auto root : roots) before.push_back(tree_cpu_seconds(root));
  const auto threads_before = audio::testing::thread_cpu_seconds(roots.front());
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  WindowCpu out;
  for (std::size_t i = 0; i < roots.size(); ++i)
    out.percent.push_back(100 * used_seconds(before[i], tree_cpu_seconds(roots[i])) / wall);
  for (const auto& [name, seconds] : audio::testing::thread_cpu_seconds(roots.front()))
    if (auto was = threads_before.find(name); was != threads_before.end() && seconds > was->second)
      out.first_split[name] = 100 * (seconds - was->second) / wall;
  return out;
}

json::Value call(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}};
}

// The recording measured against a server that hands audio over `transport`; with
// `measure_idle`, the idle client first.
void BM_ClientCpu(benchmark::State& state, audio::testing::Transport transport, bool measure_idle) {
  auto server = audio::testing::PulseServer::start(transport);
  if (!server) return state.SkipWithError(server.error().c_str());
  if (!server->add_sine_source("sinemic", 440) || !server->pactl({"set-default-source", "sinemic"}))
    return state.SkipWithError("no microphone");
  auto tone_path = server->dir() / "tone.wav";
  auto mono = audio::testing::sine(1000, 0.3, 48000, 48000 * 10);
  std::vector<float> stereo;
  for (float v : mono) stereo.insert(stereo.end(), {v, v});
  if (!audio::testing::write_wav_i16(tone_path, 48000, 2, stereo)) return state.SkipWithError("no tone");
  Display display;
  for (auto _ : state) {
    AppOptions options;
    options.display = &display;
    options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
    json::Value steps = json::Value::array({
        call("idle", "recordings_list"),
        // the benchmark measures the idle client meanwhile, or lets start-up settle
        json::Value{{"sleepMs", measure_idle ? 75'000 : 10'000}},
        call("start", "recording_start", {{"args", {{"mode", "both"}}}}),
        json::Value{{"sleepMs", 70'000}},  // the benchmark measures the recording client here
        call("stop", "recording_stop", {{"id", "$start"}}),
    });
    options.config = json::Value{{"mode", "script"}, {"steps", steps}, {"listen", json::Value::array()}}.dump();
    AppProcess app(kE2eApp, options);
    if (!app.wait_for_report("idle", 90s)) return state.SkipWithError("the page never loaded");
    if (measure_idle) {
      std::this_thread::sleep_for(5s);  // start-up work settles
      auto idle_x = audio::testing::Child::spawn({"xmessage", "-display", display.name(), "idle"});
      if (!idle_x) return state.SkipWithError(idle_x.error().c_str());
      bench::MinimalHost webkit_host(display, "idle");
      if (!webkit_host.wait_for_report("ready", 90s)) return state.SkipWithError("the minimal host never loaded");
      std::this_thread::sleep_for(5s);
      auto idle = cpu_over_window({app.pid(), idle_x->pid(), webkit_host.pid()}).percent;
      state.counters["idle_client_pct"] = idle[0];
      state.counters["idle_ref_xmessage_pct"] = idle[1];
      // an idle X client often takes no measurable time at all: then there is no ratio
      if (idle[1] > 0) state.counters["idle_ratio"] = idle[0] / idle[1];
      state.counters["idle_ref_webkit_host_pct"] = idle[2];
      if (idle[2] > 0) state.counters["idle_vs_webkit_host"] = idle[0] / idle[2];
    }

    auto started = app.wait_for_report("start", 90s);
    if (!started || !(*started)["ok"].get<bool>()) return state.SkipWithError("the recording did not start");
    // something to record from the output too, for as long as the window lasts
    std::vector<audio::testing::Child> players;
    auto play = [&] {
      if (auto p = server->play(tone_path, "spk")) players.push_back(std::move(*p));
    };
    play();
    std::jthread replay([&](std::stop_token stop) {
      for (int i = 0; i < 7 && !stop.stop_requested(); ++i) {
        std::this_thread::sleep_for(10s);
        play();
      }
    });
    auto mic_ref = audio::testing::Child::spawn({"parec", "-d", "sinemic", "--raw"}, {}, "/dev/null");
    auto system_ref = audio::testing::Child::spawn({"parec", "-d", "spk.monitor", "--raw"}, {}, "/dev/null");
    if (!mic_ref || !system_ref) return state.SkipWithError("no parec");
    std::this_thread::sleep_for(2s);
    auto recording = cpu_over_window({app.pid(), mic_ref->pid(), system_ref->pid()});
    replay.request_stop();
    if (!app.wait_for_report("stop", 60s)) return state.SkipWithError("the recording did not stop");

    const auto& rec = recording.percent;
    state.counters["rec_client_pct"] = rec[0];
    state.counters["rec_ref_parec2_pct"] = rec[1] + rec[2];
    state.counters["rec_ratio"] = rec[0] / (rec[1] + rec[2]);
    // where the client's share goes: the threads that took a measurable part
    for (const auto& [name, pct] : recording.first_split)
      if (pct >= 0.01) state.counters["rec_thread_" + name + "_pct"] = pct;
    state.SetIterationTime(1);
  }
}
BENCHMARK_CAPTURE(BM_ClientCpu, socket_server, audio::testing::Transport::Socket, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// as a desktop's server runs: audio in shared memory, the socket for control
BENCHMARK_CAPTURE(BM_ClientCpu, shared_memory_server, audio::testing::Transport::SharedMemory, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
