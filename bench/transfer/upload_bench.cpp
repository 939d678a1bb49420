// Upload throughput of one 1 GiB range to an HTTPS server on loopback, against
// `curl -T` of the same bytes, with the peak resident memory of each sender.
#include "ostrel/testing/test_ca.hpp"
#include "ostrel/transfer/upload_put.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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

// A sink server and a sparse file: the range reads as zeros without touching a disk.
struct Setup {
  testing::TestCa ca;
  testing::Loopback<httplib::SSLServer> srv{ca.cert.c_str(), ca.key.c_str()};
  std::filesystem::path recordings = ca.dir.path / "recordings";
  std::filesystem::path file = recordings / "r" / "upload.mp3";

  Setup() {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).close();
    std::filesystem::resize_file(file, kRange);
    srv.server.Put("/o", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
      read([](const char*, size_t) { return true; });
      res.set_header("ETag", "\"sink\"");
    });
    srv.start();
  }
  static Setup& get() {
    static Setup* setup = new Setup();
    return *setup;
  }
};

void BM_UploadPut1GiB(benchmark::State& state) {
  auto& setup = Setup::get();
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
  auto& setup = Setup::get();
  for (auto _ : state) {
    testing::run_tool("curl", {"-sS", "-o", "/dev/null", "-H", "Expect:", "--cacert", setup.ca.ca.string(), "-T",
                               setup.file.string(), setup.srv.url("/o", "https")});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRange));
  state.counters["curl_peak_rss_MiB"] = peak_mib(RUSAGE_CHILDREN);
}

BENCHMARK(BM_UploadPut1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlUpload1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace ostrel::transfer
