// cache_upsert of a list of notes (1,000, 10,000 and 100,000 of them): the whole
// command (store write and index maintenance) beside the store write alone on a
// database of its own, interleaved round by round, with the ratio of their medians.
// Each round changes every title, so every document is taken out of the index and put
// back; a second pair stores the same list again, as a list refresh does.
#include "ostrel/offline/context.hpp"
#include "ostrel/offline/replica_commands.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using namespace ostrel;
using Clock = std::chrono::steady_clock;

using testing::TempDir;

std::vector<store::ReplicaItem> notes(int count, int round) {
  std::vector<store::ReplicaItem> items;
  items.reserve(count);
  for (int i = 0; i < count; ++i) {
    store::ReplicaItem item;
    item.kind = "note";
    item.id = "note-" + std::to_string(i);
    item.parent_id = "folder-" + std::to_string(i % 10);
    item.title = "周会纪要 weekly sync " + std::to_string(i) + " round " + std::to_string(round);
    item.payload = json::Value{{"size", i}, {"tags", json::Value::array({"meeting", "notes"})}};
    items.push_back(std::move(item));
  }
  return items;
}

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  if (!f()) throw std::runtime_error("the write failed");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rounds of (store write alone, whole command) on the same list; `changing` gives
// every round new titles.
void run_pair(benchmark::State& bench, bool changing) {
  TempDir dir;
  auto global = store::Store::open(dir.path / "ostrel.db");
  auto reference = store::Store::open(dir.path / "reference" / "replica.db");
  offline::OfflineState state;
  if (!global || !reference || !offline::offline_open_user(state, **global, dir.path / "users", "bench-user")) {
    bench.SkipWithError("cannot open the stores");
    return;
  }
  std::vector<double> store_ms, command_ms;
  int round = 0;
  for (auto _ : bench) {
    const auto items = notes(static_cast<int>(bench.range(0)), changing ? round++ : 0);
    store_ms.push_back(time_ms([&] { return (*reference)->upsert_replica_items(items, now_s()).has_value(); }));
    const double ms = time_ms([&] { return offline::cache_upsert(state, items, std::nullopt).has_value(); });
    command_ms.push_back(ms);
    bench.SetIterationTime(ms / 1000);
  }
  const double ours = median_ms(command_ms), alone = median_ms(store_ms);
  bench.counters["cache_upsert_ms"] = ours;
  bench.counters["store_write_ms"] = alone;
  bench.counters["ratio"] = alone > 0 ? ours / alone : 0;
}

void BM_CacheUpsert_NewTitles_vs_StoreWrite(benchmark::State& bench) { run_pair(bench, true); }
void BM_CacheUpsert_SameList_vs_StoreWrite(benchmark::State& bench) { run_pair(bench, false); }

void timed_in_ms(benchmark::internal::Benchmark* b) { b->UseManualTime()->Unit(benchmark::kMillisecond); }

// Fewer rounds of the longer lists: a round of 100,000 takes seconds.
BENCHMARK(BM_CacheUpsert_NewTitles_vs_StoreWrite)->Apply(timed_in_ms)->Arg(1000)->Iterations(60);
BENCHMARK(BM_CacheUpsert_NewTitles_vs_StoreWrite)->Apply(timed_in_ms)->Arg(10'000)->Iterations(15);
BENCHMARK(BM_CacheUpsert_NewTitles_vs_StoreWrite)->Apply(timed_in_ms)->Arg(100'000)->Iterations(5);
BENCHMARK(BM_CacheUpsert_SameList_vs_StoreWrite)->Apply(timed_in_ms)->Arg(1000)->Iterations(60);
BENCHMARK(BM_CacheUpsert_SameList_vs_StoreWrite)->Apply(timed_in_ms)->Arg(10'000)->Iterations(15);
BENCHMARK(BM_CacheUpsert_SameList_vs_StoreWrite)->Apply(timed_in_ms)->Arg(100'000)->Iterations(5);

}  // namespace
