// A good transfer while others stall on its own host, beside the same transfer alone,
// in the same run: an audio fetch of 1 KiB with 6 and with 70 stalled fetches, and an
// upload of a 1 MiB range with 10 stalled uploads, one taking its turn (it waits for
// the stalled ones to give their places up) and one the user waits for. Medians over
// the rounds, and the ratio stalled / alone.
#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/testing/loopback.hpp"
#include "ostrel/transfer/audio_cache.hpp"
#include "ostrel/transfer/upload_put.hpp"
#include "put_sink.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace ostrel::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Result, class Start>
std::pair<double, Result> timed(Start&& start) {
  auto answer = std::make_shared<std::promise<Result>>();
  auto future = answer->get_future();
  const auto began = Clock::now();
  start([answer](Result r) { answer->set_value(std::move(r)); });
  auto result = future.get();
  return {std::chrono::duration<double, std::milli>(Clock::now() - began).count(), std::move(result)};
}

void wait_until(const std::function<bool()>& probe) {
  const auto until = Clock::now() + 30s;
  while (!probe() && Clock::now() < until) std::this_thread::sleep_for(2ms);
}

void report(benchmark::State& state, const std::vector<double>& alone, const std::vector<double>& stalled) {
  state.counters["alone_ms"] = median(alone);
  state.counters["stalled_ms"] = median(stalled);
  state.counters["stalled_vs_alone"] = median(stalled) / median(alone);
}

// `rounds` of `good` on a quiet state, then on a busy one once `stall` has sent `count`
// transfers and `held` says that as many as their host lets run are held.
template <class TransferState, class Good, class Stall, class Held>
void alone_then_stalled(benchmark::State& state, int count, int rounds, Good good, Stall stall, Held held) {
  for (auto _ : state) {
    std::vector<double> alone, stalled;
    try {
      TransferState quiet;
      for (int i = 0; i < rounds; ++i) alone.push_back(good(quiet));
      TransferState busy;
      for (int i = 0; i < count; ++i) stall(busy, i);
      wait_until([&] { return held() >= std::min<int>(count, http::kConnectionsPerHost); });
      for (int i = 0; i < rounds; ++i) stalled.push_back(good(busy));
    } catch (const std::exception& e) {
      return state.SkipWithError(e.what());
    }
    report(state, alone, stalled);
  }
}

// A signed-in user in a private folder, as the offline commands open one, and the
// storage host of the audio: "/audio" answers 1 KiB, "/stall" holds every request
// unanswered until the setup goes.
struct CacheSetup {
  testing::TempDir tmp;
  std::shared_ptr<store::Store> global;
  offline::OfflineState offline;
  testing::Gate gate;
  std::atomic<int> stalled{0};
  testing::Loopback<> host;

  CacheSetup() {
    global = *store::Store::open(tmp.path / "ostrel.db");
    auto dir = tmp.path / "users" / "u1";
    auto opening = offline.begin_open("u1");
    offline.install(opening.ticket, std::make_shared<const offline::UserCtx>(offline::UserCtx{
                                        "u1", "session-1", dir, *store::Store::open(dir / "replica.db"), nullptr}));
    // Each held request keeps a thread of the server.
    host.server.new_task_queue = [] { return new httplib::ThreadPool(128); };
    host.server.Get("/audio", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1024, 'a'), "audio/mpeg");
    });
    host.server.Get("/stall", [this](const httplib::Request&, httplib::Response&) {
      ++stalled;
      gate.wait(std::chrono::minutes(5));
    });
    host.start();
  }
  ~CacheSetup() { gate.open(); }
};

void BM_AudioFetchWhileOthersStall(benchmark::State& state) {
  const int stalled_count = static_cast<int>(state.range(0));
  CacheSetup setup;
  const CacheSettings settings{.user_agent = "bench"};
  int id = 0;
  auto fetch_good = [&](AudioCacheState& cache) {
    auto [ms, r] = timed<CommandResult<void>>([&](FetchDone done) {
      audio_cache_fetch(setup.offline, cache, *setup.global, "good" + std::to_string(++id), setup.host.url("/audio"),
                        settings, std::move(done));
    });
    if (!r) throw std::runtime_error(r.error().message);
    return ms;
  };
  alone_then_stalled<AudioCacheState>(
      state, stalled_count, kRounds, fetch_good,
      [&](AudioCacheState& busy, int i) {
        audio_cache_fetch(setup.offline, busy, *setup.global, "s" + std::to_string(i), setup.host.url("/stall"),
                          settings, [](CommandResult<void>) {});
      },
      [&] { return setup.stalled.load(); });
}

// Arg 0: the good upload takes its turn, so each of its rounds waits for the yield;
// arg 1: the user waits for it.
void BM_UploadBesideStalledOnesToItsHost(benchmark::State& state) {
  const bool user_waits = state.range(0) != 0;
  constexpr int kStalled = 10;
  std::optional<PutSink> setup;
  try {
    setup.emplace(1 << 20);
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  auto context = [&](UploadPutState& uploads) {
    return PutContext{setup->recordings,
                      uploads,
                      {},
                      PutSettings{.user_agent = [](std::string_view) { return std::string("bench"); },
                                  .ca_file_for_tests = setup->ca.ca}};
  };
  auto upload_good = [&](UploadPutState& uploads) {
    PutRequest request{"good", setup->srv.url("/o", "https"), {}, setup->file.string(), 0, 1 << 20, user_waits};
    auto [ms, r] = timed<UploadResult<PutResult>>([&](PutDone done) { upload_put(request, context(uploads), done); });
    if (!r) throw std::runtime_error(r.error().message());
    return ms;
  };
  alone_then_stalled<UploadPutState>(
      state, kStalled, user_waits ? kRounds : 3, upload_good,
      [&](UploadPutState& busy, int) {
        upload_put(PutRequest{"stalled", setup->srv.url("/stall", "https"), {}, setup->file.string(), 0, 1 << 20},
                   context(busy), [](UploadResult<PutResult>) {});
      },
      [&] { return setup->stalled.load(); });
}

BENCHMARK(BM_AudioFetchWhileOthersStall)->Arg(6)->Arg(70)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UploadBesideStalledOnesToItsHost)
    ->ArgName("user_waits")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace ostrel::transfer
