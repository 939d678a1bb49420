// The first play of a recording in the real client: from the press of the detail's play
// button until a second has played, after the detail stood open for a while, beside the
// same file played from the media server by a bare audio element made at the press, each
// the first sound of its own client. Prints the p50 of each and their ratio.
#include "harness.hpp"
#include "window_points.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

namespace ostrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kRounds = 3;
constexpr int kOpenMs = 5000;

std::optional<json::Value> reached(const AppProcess& app, const std::string& name) {
  std::optional<json::Value> value;
  eventually(
      [&] {
        value = app.wait_for_report(name, 0ms);
        return value || app.wait_for_report("step-failed", 0ms).has_value();
      },
      120s);
  return value;
}

// The press's ms to one second played, or what stood in the way.
std::expected<double, std::string> pressed(const Display& display, const AppProcess& app, const std::string& name,
                                           double dx) {
  auto rect = reached(app, name + "-rect");
  if (!rect) return std::unexpected("no " + name + " player: " + app.log_text());
  if (!click_in(display, *rect, dx)) return std::unexpected("the press on " + name + " failed");
  auto played = reached(app, name);
  if (!played || !(*played)["toPlayedMs"].is_number() || (*played)["currentTime"].get<double>() < 1)
    return std::unexpected(name + " did not play a second: " + (played ? played->dump() : app.log_text()));
  return (*played)["toPlayedMs"].get<double>();
}

// Opens the imported tone's detail in a fresh client, lets it stand, then plays by `step`
// and presses at `dx` (negative: the player's play button, its second control, each about
// as wide as the bar is high).
std::expected<double, std::string> first_play(const Display& display, const fs::path& tone, const std::string& step,
                                              const std::string& name, double dx) {
  AppOptions options;
  options.display = &display;
  options.env["PULSE_SERVER"] = std::getenv("PULSE_SERVER");
  options.config = R"({"web":{"steps":[{"wait":{"role":"navigation"},"timeoutMs":60000},
    {"invoke":"media_import_file","args":{"path":)" +
                   json::Value(tone.string()).dump() + R"(}},
    {"navigate":"/recordings"},{"click":{"role":"button","contains":"tone"}},
    {"wait":{"role":"textbox","name":"Title"}},{"sleep":)" +
                   std::to_string(kOpenMs) + "}," + step + "]}}";
  AppProcess app(OSTREL_E2E_WEB_APP, options);
  if (dx < 0) {
    auto rect = reached(app, name + "-rect");
    if (!rect) return std::unexpected("no player: " + app.log_text());
    dx = (*rect)["height"].get<double>() * 1.8;
  }
  return pressed(display, app, name, dx);
}

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void BM_FirstPlay(benchmark::State& state) {
  auto pulse = audio::testing::sine_mic_server();
  if (!pulse) return state.SkipWithError(pulse.error().c_str());
  TempDir files;
  const auto tone = files.path / "tone.wav";
  if (!run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-ar", "16000", "-ac",
                 "1", tone.string()},
                {}, 60s))
    return state.SkipWithError("ffmpeg made no tone");
  Display display;
  std::vector<double> ours, plain;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Each in a client of its own, so that both are the first sound of their process.
      auto first = first_play(display, tone, R"({"play":"ours","timeoutMs":30000})", "ours", -1);
      if (!first) return state.SkipWithError(first.error().c_str());
      auto reference = first_play(display, tone, R"({"plainPlay":"plain","timeoutMs":30000})", "plain", 80);
      if (!reference) return state.SkipWithError(reference.error().c_str());
      ours.push_back(*first);
      plain.push_back(*reference);
    }
    state.SetIterationTime(median(ours) / 1000);
  }
  state.counters["first_play_p50_ms"] = median(ours);
  state.counters["plain_audio_p50_ms"] = median(plain);
  state.counters["ratio_p50"] = median(ours) / median(plain);
  // What the press waits for before its sound starts: the played second taken off.
  state.counters["first_sound_p50_ms"] = median(ours) - 1000;
  state.counters["detail_open_ms"] = kOpenMs;
}
BENCHMARK(BM_FirstPlay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
