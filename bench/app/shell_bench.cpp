// The desktop shell's latencies in the real client under a private X display and sound
// server: a global shortcut press to the "recording" state, beside `recording_start`
// through the bridge (its answer comes once capturing); and the widget's show, the
// first (window and page made) beside later ones (only mapped again).
#include "harness.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace ostrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;
// Rounds per series in both benchmarks; being odd, it gives each median a true middle value, the
// third of five.
constexpr int kRounds = 5;

// Counts matches that don't overlap: "aa" is found twice in "aaaa". The needle must not be empty,
// since the search moves on by its length and would never end.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Sorts its own copy, so the caller's series keeps the order of its rounds.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gives a server whose default source is a 440 Hz sine, so recordings have a microphone; a failure
// at any of the three steps gives nullopt.
std::optional<audio::testing::PulseServer> sound_server() {
  auto server = audio::testing::PulseServer::start();
  if (!server || !server->add_sine_source("sinemic", 440) || !server->pactl({"set-default-source", "sinemic"}))
    return std::nullopt;
  return std::move(*server);
}

// Alternates start and stop, so no two recordings overlap. Each stop names the start of its own
// round: "stop-2" takes its id from "$start-2". Only the starts are timed, and the benchmark later
// reads that figure from their reports as "ms".
json::Value timed_start_stop_steps() {
  json::Value steps = json::Value::array();
  for (int i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    steps.push_back({{"name", "start-" + n},
                     {"command", "recording_start"},
                     {"args", {{"args", {{"mode", "both"}}}}},
                     {"timed", true}});
    steps.push_back({{"name", "stop-" + n}, {"command", "recording_stop"}, {"args", {{"id", "$start-" + n}}}});
  }
  return steps;
}

// Runs both series in one client, first the scripted starts through the bridge, then the key
// presses. Waiting for "done" between them matters: the shortcut toggles, so a press during a
// scripted recording would stop it instead of starting one.
void BM_ShortcutToRecording(benchmark::State& state) {
  auto server = sound_server();
  if (!server) return state.SkipWithError("no sound server");
  Display display;
  const std::map<std::string, std::string> x{{"DISPLAY", display.name()}};
  for (auto _ : state) {
    AppOptions options;
    options.display = &display;
    options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
    json::Value config{{"mode", "script"},
                       {"steps", timed_start_stop_steps()},
                       {"listen", json::Value::array({"recording://state", "recording://finished"})}};
    options.config = config.dump();
    AppProcess app(kE2eApp, options);
    if (!app.wait_for_report("done", 120s)) return state.SkipWithError("the script did not finish");
    std::vector<double> bridge;
    // After "done" these reports are already in the log, so a short bound is enough.
    for (int i = 0; i < kRounds; ++i)
      bridge.push_back(
          app.wait_for_report("start-" + std::to_string(i), 1s).value_or(json::Value())["ms"].get<double>());

    std::vector<double> shortcut;
    for (int i = 0; i < kRounds; ++i) {
      // The log keeps the events of the script and of earlier rounds, so a new event shows only as
      // a higher count. If it holds five "recording" states before the press, the wait ends once
      // there are more than five. Both counts come from one reading of the log, taken before the
      // press.
      const std::string log = app.log_text();
      const auto recording = occurrences(log, R"("state":"recording")");
      const auto finished = occurrences(log, "E2E event:recording://finished ");
      // The clock starts before xdotool is launched, so the figure includes the tool's own run and
      // the polling of the log.
      const auto start = Clock::now();
      run_tool({"xdotool", "key", "ctrl+shift+r"}, x);
      if (!eventually([&] { return occurrences(app.log_text(), R"("state":"recording")") > recording; }, 30s))
        return state.SkipWithError("the shortcut started nothing");
      shortcut.push_back(ms_since(start));
      // The same key stops the recording. This part isn't timed, but the round has to wait for the
      // finished event, or the next press could meet a recording still being closed.
      run_tool({"xdotool", "key", "ctrl+shift+r"}, x);
      if (!eventually([&] { return occurrences(app.log_text(), "E2E event:recording://finished ") > finished; }, 60s))
        return state.SkipWithError("the shortcut stopped nothing");
    }
    state.counters["shortcut_to_recording_ms"] = median(shortcut);
    state.counters["bridge_recording_start_ms"] = median(bridge);
    state.counters["shortcut_vs_bridge"] = median(shortcut) / median(bridge);
    // The results are in the counters; manual timing still needs a time set for the iteration, so
    // it gets 0.
    state.SetIterationTime(0);
  }
}
// One iteration is fixed here, because the rounds inside it supply the repeats.
BENCHMARK(BM_ShortcutToRecording)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The main window minimised makes the recording show the widget; raising main hides it,
// minimising main again shows it.
void BM_WidgetShow(benchmark::State& state) {
  auto server = sound_server();
  if (!server) return state.SkipWithError("no sound server");
  Display display;
  const std::map<std::string, std::string> x{{"DISPLAY", display.name()}};
  // Ids of the visible windows titled exactly "Ostrel". The main window and the widget both match,
  // so callers tell them apart by the main window's id. A minimised window drops out, and a failed
  // search gives an empty list.
  auto ids = [&] {
    std::vector<std::string> out;
    std::istringstream lines(run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Ostrel$"}, x).value_or(""));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  };
  for (auto _ : state) {
    AppOptions options;
    options.display = &display;
    options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
    // With no steps, "done" comes without any recording, so the widget has not been shown before
    // the first measurement.
    options.config = R"({"mode":"script","steps":[],"listen":["recording://state"]})";
    AppProcess app(kE2eApp, options);
    if (!app.wait_for_report("done", 120s)) return state.SkipWithError("the page did not load");
    const auto visible = ids();
    // Exactly one window has to be visible here, since its id is what later marks every other
    // match as the widget.
    if (visible.size() != 1) return state.SkipWithError("main window not found");
    const std::string main = visible.front();
    // Minimised before the clock starts, and with --sync, so the first show doesn't include the
    // time this takes.
    run_tool({"xdotool", "windowminimize", "--sync", main}, x);
    // Timed from the key press, so the first show also covers starting the recording; the later
    // ones run from minimising the main window.
    auto start = Clock::now();
    run_tool({"xdotool", "key", "ctrl+shift+r"}, x);
    if (!eventually([&] { return ids().size() == 1 && ids().front() != main; }, 30s))
      return state.SkipWithError("the widget never showed");
    const double first = ms_since(start);
    std::vector<double> later;
    // The recording goes on through all these rounds; only the main window's state changes.
    for (int i = 0; i < kRounds; ++i) {
      run_tool({"xdotool", "windowactivate", "--sync", main}, x);
      // The widget has to be gone before the clock restarts, or the wait below could be met by the
      // window still left from the round before.
      if (!eventually([&] { return ids().size() == 1 && ids().front() == main; }, 10s))
        return state.SkipWithError("the widget did not yield");
      start = Clock::now();
      run_tool({"xdotool", "windowminimize", "--sync", main}, x);
      if (!eventually([&] { return ids().size() == 1 && ids().front() != main; }, 10s))
        return state.SkipWithError("the widget did not come back");
      later.push_back(ms_since(start));
    }
    state.counters["first_show_ms"] = first;
    state.counters["later_show_ms"] = median(later);
    // A first show of 400 ms beside a later median of 80 ms gives 5.
    state.counters["first_vs_later"] = first / median(later);
    state.SetIterationTime(0);
  }
}
BENCHMARK(BM_WidgetShow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
