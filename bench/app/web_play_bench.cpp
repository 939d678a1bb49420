// The first play of a recording in the real client: from the press of the detail's play
// button until a second has played, after the detail stood open for a while, beside the
// same file played from the media server by a bare audio element made at the press in
// the same client, and beside the minimal WebKitGTK host (bench/app/minimal_host.cpp)
// playing it from a plain file: URL and from a loopback HTTP server; each the first
// sound of its own process. Prints the p50 of each and the ratios of ours to each.
#include "harness.hpp"
#include "process_tree.hpp"
#include "window_points.hpp"

#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <expected>
#include <sstream>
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

// The minimal host's press to one second played of `url`, in a host of its own.
std::expected<double, std::string> minimal_play(const Display& display, const std::string& url) {
  bench::MinimalHost host(display, "play", 0, url);
  auto rect = host.wait_for_report("play-rect", 120s);
  if (!rect) return std::unexpected("the minimal host showed no button for " + url);
  const std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  std::optional<std::string> window;
  eventually(
      [&] {
        auto found = run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(host.pid())}, env, 5s);
        std::istringstream ids(found.value_or(""));
        std::string id;
        if (std::getline(ids, id) && !id.empty()) window = id;
        return window.has_value();
      },
      30s);
  if (!window) return std::unexpected(std::string("no window of the minimal host"));
  auto info = run_tool({"xwininfo", "-id", *window}, env, 5s).value_or("");
  const auto field = [&](const std::string& name) {
    auto at = info.find(name);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
  };
  const auto [x, y] = screen_point({field("Absolute upper-left X: "), field("Absolute upper-left Y: ")}, *rect, 80);
  // Without --sync: the pointer may already stand there (the client's plain button took
  // the same place), and a move to where it is never reports.
  if (!run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, env))
    return std::unexpected(std::string("the press on the minimal host failed"));
  auto played = host.wait_for_report("played", 120s);
  if (!played || !(*played)["toPlayedMs"].is_number() || (*played)["currentTime"].get<double>() < 1)
    return std::unexpected(
        url + " did not play a second in the minimal host: " + (played ? played->dump() : std::string("no report")));
  return (*played)["toPlayedMs"].get<double>();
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
  ostrel::testing::Loopback<> server;
  server.server.set_mount_point("/", files.path.string());
  server.start();
  Display display;
  std::vector<double> ours, plain, file_url, http_url;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Each in a process of its own, so that each is the first sound of its process.
      auto first = first_play(display, tone, R"({"play":"ours","timeoutMs":30000})", "ours", -1);
      if (!first) return state.SkipWithError(first.error().c_str());
      auto reference = first_play(display, tone, R"({"plainPlay":"plain","timeoutMs":30000})", "plain", 80);
      if (!reference) return state.SkipWithError(reference.error().c_str());
      auto from_file = minimal_play(display, "file://" + tone.string());
      if (!from_file) return state.SkipWithError(from_file.error().c_str());
      auto from_http = minimal_play(display, server.url("/tone.wav"));
      if (!from_http) return state.SkipWithError(from_http.error().c_str());
      ours.push_back(*first);
      plain.push_back(*reference);
      file_url.push_back(*from_file);
      http_url.push_back(*from_http);
    }
    state.SetIterationTime(bench::median(ours) / 1000);
  }
  const double p50 = bench::median(ours);
  state.counters["first_play_p50_ms"] = p50;
  state.counters["plain_audio_p50_ms"] = bench::median(plain);
  state.counters["minimal_file_p50_ms"] = bench::median(file_url);
  state.counters["minimal_http_p50_ms"] = bench::median(http_url);
  state.counters["ratio_p50"] = p50 / bench::median(plain);
  state.counters["ratio_to_minimal_file"] = p50 / bench::median(file_url);
  state.counters["ratio_to_minimal_http"] = p50 / bench::median(http_url);
  // What the press waits for before its sound starts: the played second taken off.
  state.counters["first_sound_p50_ms"] = p50 - 1000;
  state.counters["detail_open_ms"] = kOpenMs;
}
BENCHMARK(BM_FirstPlay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
