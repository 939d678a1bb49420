// cache_upsert of 1,000 notes: the whole command (store and index maintenance) against
// the store write it makes, to show what keeping the index in step costs.
#include "ostrel/base/ids.hpp"
#include "ostrel/offline/context.hpp"
#include "ostrel/offline/replica_commands.hpp"
#include "ostrel/store/store.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

namespace stdfs = std::filesystem;
using namespace ostrel;

constexpr int kItems = 1000;

struct TempDir {
  stdfs::path path = stdfs::temp_directory_path() / ("ostrel-offline-bench-" + uuid_v4());
  TempDir() { stdfs::create_directories(path); }
  ~TempDir() { stdfs::remove_all(path); }
};

std::vector<store::ReplicaItem> notes(int round) {
  std::vector<store::ReplicaItem> items;
  items.reserve(kItems);
  for (int i = 0; i < kItems; ++i) {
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

// Times `write` of a fresh list of notes per iteration.
template <class Write>
void run_rounds(benchmark::State& bench, Write write) {
  int round = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto items = notes(round++);
    bench.ResumeTiming();
    if (!write(items)) bench.SkipWithError("the write failed");
  }
  bench.SetItemsProcessed(bench.iterations() * kItems);
}

void CacheUpsertCommand(benchmark::State& bench) {
  TempDir dir;
  auto global = store::Store::open(dir.path / "ostrel.db");
  offline::OfflineState state;
  if (!global || !offline::offline_open_user(state, **global, dir.path / "users", "bench-user")) {
    bench.SkipWithError("cannot open the user");
    return;
  }
  run_rounds(bench, [&](const auto& items) { return offline::cache_upsert(state, items, std::nullopt).has_value(); });
}

void StoreUpsertOnly(benchmark::State& bench) {
  TempDir dir;
  auto replica = store::Store::open(dir.path / "replica.db");
  if (!replica) {
    bench.SkipWithError("cannot open the store");
    return;
  }
  run_rounds(bench, [&](const auto& items) { return (*replica)->upsert_replica_items(items, now_s()).has_value(); });
}

BENCHMARK(CacheUpsertCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreUpsertOnly)->Unit(benchmark::kMillisecond);

}  // namespace
