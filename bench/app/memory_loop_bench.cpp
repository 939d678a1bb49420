// The memory of every process of the client over a long scripted mix of the calls a
// signed-in user's screens make: the replica's cache_upsert of changed notes,
// search_query over them and recordings_list of a 1,000-recording library, one after the
// other without a pause, played by the page's test driver through the real bridge.
// Every process's Pss (smaps_rollup) is sampled along the way, by kind (the client,
// WebKit's web and network processes). Beside it, in the same run and for the same time,
// the minimal WebKitGTK host hands its page the same recordings_list answer over and
// over: what WebKit itself keeps of such a loop.
//
// Per kind it prints the Pss at idle before the calls, after their first round and at
// the end, and how much higher the last third of the run reached than all before it, in
// percent; "levels_off" is 1 when that is under 5 %.
// The run lasts OSTREL_MEMORY_LOOP_SECONDS (1800, the full form, when unset; 300 is a
// quick check).
#include "harness.hpp"
#include "library_file.hpp"
#include "process_tree.hpp"
#include "shell_store.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/host/bridge.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace ostrel::e2e {
namespace {

constexpr int kRecordings = 1'000;
constexpr int kNotes = 1'000;
constexpr double kLevelOffPercent = 5;

std::chrono::seconds run_time() {
  const char* text = std::getenv("OSTREL_MEMORY_LOOP_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 1800);
}

std::string quoted(const std::string& text) { return json::Value(text).dump(); }

const char* const kWords[] = {"budget", "planning", "周会", "roadmap", "incident", "hiring", "launch", "季度"};

// The rounds the driver's steps hold: its configuration must fit in one environment
// variable (128 KiB), so a longer run makes each round longer, not more of them.
constexpr int kRounds = 60;
// Calls of each kind per round at scale 1, and a low guess of their time (0.25 to 0.4 s
// on a loaded 4-core machine), so that a faster machine does not run out of rounds.
constexpr int kSearches = 50;
constexpr int kLists = 5;
constexpr int kUpserts = 50;
constexpr double kRoundSecondsAtScale1 = 0.25;

// Calls per round so that the rounds outlast the run twice over at that pace.
int scale_for(std::chrono::seconds duration) {
  return static_cast<int>(std::ceil(2 * static_cast<double>(duration.count()) / (kRounds * kRoundSecondsAtScale1)));
}

std::string item(const std::string& id, const std::string& title) {
  return fmt::format(R"({{"kind":"note","id":{},"title":{},"payload":null}})", quoted(id), quoted(title));
}

// The notes searched: kNotes of them, ten per call.
std::string seed_steps() {
  std::string items;
  for (int k = 0; k < 10; ++k)
    items += (k ? "," : "") +
             item(fmt::format("n{{i}}-{}", k), fmt::format("{} notes #{{i}}", kWords[k % std::size(kWords)]));
  return fmt::format(R"({{"invoke":"cache_upsert","args":{{"items":[{}]}},"repeat":{}}})", items, kNotes / 10);
}

// One round of the mix. Its upserts rewrite ten of the notes again and again with new
// titles, so the data stays the same size while every call changes and reindexes it.
std::string round_steps(int round, int scale) {
  const std::string word = kWords[round % std::size(kWords)];
  std::string items;
  for (int k = 0; k < 10; ++k)
    items += (k ? "," : "") +
             item(fmt::format("n{}-{}", round % (kNotes / 10), k), fmt::format("{} review {} #{{i}}", word, k));
  // The round's report rides on a call of its own: the list's would write its whole
  // answer into the log, the others' their times of every call.
  return fmt::format(R"({{"invoke":"search_query","args":{{"query":{},"limit":50}},"repeat":{}}},
    {{"invoke":"recordings_list","repeat":{}}},
    {{"invoke":"cache_upsert","args":{{"items":[{}]}},"repeat":{}}},
    {{"invoke":"e2e_reported","args":{{"name":"none"}},"as":"round-{}"}})",
                     quoted(word), kSearches * scale, kLists * scale, items, kUpserts * scale, round);
}

// The kind of a process: its command name, which WebKit gives its helpers.
std::string kind_of(pid_t pid, pid_t root) {
  if (pid == root) return "client";
  auto comm = fs::read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
  if (comm.starts_with("WebKitWebProces")) return "web";
  if (comm.starts_with("WebKitNetworkPr")) return "network";
  return "other";
}

// Pss in KiB by kind, and the whole tree as "tree".
std::map<std::string, double> pss_by_kind(pid_t root) {
  std::map<std::string, double> kib;
  for (pid_t pid : bench::process_tree(root)) {
    const double pss = bench::pss_kib(pid);
    kib[kind_of(pid, root)] += pss;
    kib["tree"] += pss;
  }
  return kib;
}

// The samples of one kind. A point of the run is the median of the samples around it.
// Whether the memory levels off is read from the highest sample of the last third beside
// the highest before it: a heap that collects its garbage rises and falls over minutes,
// so two points can differ by a third while what it keeps stays the same, but a process
// that keeps more reaches a higher top each time.
struct Trace {
  std::vector<double> kib;
  double around(double fraction) const {
    const auto n = kib.size();
    const auto width = std::max<std::size_t>(1, n / 20);
    const auto centre = static_cast<std::size_t>(fraction * static_cast<double>(n - 1));
    const auto first = centre >= width / 2 ? std::min(centre - width / 2, n - width) : 0;
    return bench::median({kib.begin() + static_cast<long>(first), kib.begin() + static_cast<long>(first + width)});
  }
  double last_third_growth_percent() const {
    if (kib.size() < 3) return 0;
    const auto third = kib.begin() + static_cast<long>(kib.size() * 2 / 3);
    return (*std::max_element(third, kib.end()) / *std::max_element(kib.begin(), third) - 1) * 100;
  }
};

void put(benchmark::State& state, const std::string& prefix, const Trace& trace) {
  state.counters[prefix + "_start_kib"] = trace.around(0);
  state.counters[prefix + "_end_kib"] = trace.around(1);
  state.counters[prefix + "_last_third_growth_pct"] = trace.last_third_growth_percent();
  state.counters[prefix + "_levels_off"] = trace.last_third_growth_percent() < kLevelOffPercent ? 1 : 0;
}

int rounds_done(const AppProcess& app) {
  const auto log = app.log_text();
  int done = 0;
  for (auto at = log.find("E2E round-"); at != std::string::npos; at = log.find("E2E round-", at + 1)) ++done;
  return done;
}

void BM_MemoryLoopMix(benchmark::State& state) {
  Display display;
  const auto duration = run_time();
  const std::string library = bench::library_file({.recordings = kRecordings, .pending_transcodes = 0}, {});
  const int scale = scale_for(duration);
  // The page rests a moment before the calls: the processes' idle memory meanwhile.
  std::string steps = R"({"wait":{"role":"navigation"},"timeoutMs":60000},
    {"invoke":"e2e_reported","args":{"name":"none"},"as":"idle"},{"sleep":3000},
    {"invoke":"offline_open_user","args":{"userId":"u1"}},)" +
                      seed_steps();
  for (int round = 0; round < kRounds; ++round) steps += "," + round_steps(round, scale);
  for (auto _ : state) {
    AppOptions options;
    options.display = &display;
    options.files[kStorePath] = library;
    options.config = R"({"web":{"steps":[)" + steps + "]}}";
    AppProcess app(OSTREL_E2E_WEB_APP, options);
    if (!app.wait_for_report("idle", 120s)) return state.SkipWithError("the page never began");
    const auto idle = pss_by_kind(app.pid());
    if (!app.wait_for_report("round-0", 300s)) return state.SkipWithError("the first round never ended");

    // The reference hands over the same answer as the client's list does.
    auto copy = app.data_dir() / "ostrel.db";
    auto store = store::Store::open(copy);
    if (!store) return state.SkipWithError("cannot read the store back");
    auto rows = (*store)->list_recordings_for(std::nullopt);
    if (!rows) return state.SkipWithError("cannot list the rows");
    const auto envelope_file = app.home() / "envelope.json";
    std::ofstream(envelope_file, std::ios::binary) << host::ascii_envelope(bench::answer_envelope(*rows));
    bench::MinimalHost minimal(display, "answer", 100'000'000, envelope_file.string());
    if (!minimal.wait_for_report("ready", 60s)) return state.SkipWithError("the minimal host never loaded");

    std::map<std::string, Trace> ours;
    Trace reference;
    const auto period = std::max<std::chrono::milliseconds>(1s, duration / 120);
    const auto begin = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begin < duration) {
      std::this_thread::sleep_for(period);
      if (app.wait_for_report("step-failed", 0ms)) return state.SkipWithError("a step failed; see the client's log");
      if (app.wait_for_report("steps-done", 0ms)) return state.SkipWithError("the rounds ran out before the time");
      for (const auto& [kind, kib] : pss_by_kind(app.pid())) ours[kind].kib.push_back(kib);
      reference.kib.push_back(bench::tree_pss_kib(minimal.pid()));
    }
    for (const auto& [kind, trace] : ours) {
      put(state, kind, trace);
      if (idle.contains(kind)) state.counters[kind + "_idle_kib"] = idle.at(kind);
    }
    put(state, "minimal_host_tree", reference);
    state.counters["tree_end_vs_minimal_host_tree_end"] = ours["tree"].around(1) / reference.around(1);
    state.counters["rounds"] = static_cast<double>(rounds_done(app));
    state.counters["calls_per_round"] = (kSearches + kLists + kUpserts) * scale;
    state.counters["seconds"] = static_cast<double>(duration.count());
    state.SetIterationTime(static_cast<double>(duration.count()));
  }
}
BENCHMARK(BM_MemoryLoopMix)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ostrel::e2e

BENCHMARK_MAIN();
