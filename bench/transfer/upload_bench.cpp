// Upload throughput of one 1 GiB range to an HTTPS server on loopback, against
// `curl -T` of the same bytes, with the peak resident memory of each sender.
#include "put_sink.hpp"
#include "ostrel/transfer/upload_put.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace ostrel::transfer {
namespace {

constexpr std::uint64_t kRange = 1ull << 30;

// Peak resident set of this process (or of its largest reaped child), in MiB.
double peak_mib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Made once, removed with everything it wrote when the program ends.
PutSink& setup() {
  static PutSink sink(kRange);
  return sink;
}

// The setup, or none after its failure was reported: an escaping exception would end
// the program without removing the temporary files.
PutSink* setup_or_skip(benchmark::State& state) {
  try {
    return &setup();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

void BM_UploadPut1GiB(benchmark::State& state) {
  auto* found = setup_or_skip(state);
  if (!found) return;
  auto& setup = *found;
  UploadPutState registry;
  PutContext context{setup.recordings, registry, [](const std::string&, const json::Value&) {},
                     PutSettings{.user_agent = [](std::string_view) { return std::string("bench"); },
                                 .ca_file_for_tests = setup.ca.ca}};
  PutRequest request{"bench", setup.srv.url("/o", "https"), {}, setup.file.string(), 0, kRange};
  for (auto _ : state) {
    auto answer = std::make_shared<std::promise<UploadResult<PutResult>>>();
    upload_put(request, context, [answer](UploadResult<PutResult> r) { answer->set_value(std::move(r)); });
    auto r = answer->get_future().get();
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRange));
  state.counters["peak_rss_MiB"] = peak_mib(RUSAGE_SELF);
}

void BM_CurlUpload1GiB(benchmark::State& state) {
  auto* found = setup_or_skip(state);
  if (!found) return;
  auto& setup = *found;
  for (auto _ : state) {
    try {
      testing::run_tool("curl", {"-sS", "-o", "/dev/null", "-H", "Expect:", "--cacert", setup.ca.ca.string(), "-T",
                                 setup.file.string(), setup.srv.url("/o", "https")});
    } catch (const std::exception& e) {
      return state.SkipWithError(e.what());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRange));
  state.counters["curl_peak_rss_MiB"] = peak_mib(RUSAGE_CHILDREN);
}

BENCHMARK(BM_UploadPut1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlUpload1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace ostrel::transfer
