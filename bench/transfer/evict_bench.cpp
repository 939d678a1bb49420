// Eviction after a limit change over 10,000 cached files: the store's choice of rows
// in one transaction and the deletion of half the files.
#include "ostrel/testing/loopback.hpp"
#include "ostrel/transfer/audio_cache.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>

namespace ostrel::transfer {
namespace {

// Measures how long it takes to apply a smaller audio cache limit when half of the cached files
// have to go. Each iteration first restores the full set of rows and files with the clock stopped,
// then times the one call that sets the limit. The call reaches the user's store through the
// offline state, so a user must be installed there before the loop.
constexpr int kRows = 10'000;
// 10,000 rows of this size make twice the smallest limit, so half of them go.
constexpr std::uint64_t kRowBytes = 2 * kMinAudioCacheLimit / kRows;

template <class T>
T must(store::StoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

// The files are created empty; only their rows claim kRowBytes each. Rows and files must be
// restored together, since an eviction removes both.
void fill(store::Store& user, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "audio");
  auto lease = user.conn();
  if (!lease->run("BEGIN")) throw std::runtime_error("BEGIN");
  // Replacing lets later rounds overwrite the rows that survived and add back the evicted ones.
  auto put = lease->prepare("INSERT OR REPLACE INTO audio_cache VALUES (?1, ?2, ?3, ?4, ?4)");
  if (!put) throw std::runtime_error(put.error().message);
  for (int i = 0; i < kRows; ++i) {
    auto id = fmt::format("file-{}", i);
    auto path = cache_path(dir, id);
    std::ofstream(path).close();
    put->reset();
    put->bind(1, id).bind(2, path.string()).bind(3, static_cast<std::int64_t>(kRowBytes)).bind(4, std::int64_t{i});
    if (!put->run()) throw std::runtime_error("insert");
  }
  if (!lease->run("COMMIT")) throw std::runtime_error("COMMIT");
}

void BM_EvictHalfOf10000CachedFiles(benchmark::State& state) {
  testing::TempDir tmp;
  auto global = must(store::Store::open(tmp.path / "ostrel.db"));
  auto dir = tmp.path / "users" / "u";
  auto user = must(store::Store::open(dir / "replica.db"));
  offline::OfflineState offline;
  // The ticket from begin_open is handed to install, so the order of these two calls is fixed.
  auto opening = offline.begin_open("u");
  offline.install(opening.ticket,
                  std::make_shared<const offline::UserCtx>(offline::UserCtx{"u", "s", dir, user, nullptr}));
  for (auto _ : state) {
    state.PauseTiming();
    fill(*user, dir);
    state.ResumeTiming();
    if (!audio_cache_set_limit(offline, *global, kMinAudioCacheLimit)) state.SkipWithError("eviction failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// A fixed count bounds the untimed work: ten rounds already create 100,000 files.
BENCHMARK(BM_EvictHalfOf10000CachedFiles)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace ostrel::transfer
