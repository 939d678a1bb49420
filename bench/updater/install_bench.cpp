// A 100 MiB update over HTTPS on loopback: our check, download and verification against
// `curl` fetching the same package then `minisign -V` checking it. The package manager
// step is a no-op `pkexec` first on PATH, so both sides do the same work.
#include "fixture.hpp"
#include "ostrel/testing/test_ca.hpp"
#include "ostrel/updater/updater.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace ostrel::updater::bench {
namespace {

// The first call of server() makes and signs a random package, then serves it and a manifest from
// an HTTPS server inside this process; both live until exit. Each iteration of update() runs the
// updater's check() and install() against that server, then `curl` and `minisign` on the same URL.
// The two halves are timed by hand: the first becomes the benchmark's time, the second reaches
// only the counters through report().
constexpr std::uint64_t kSize = 100ull << 20;

// Member order matters: `bytes` reads the file `pkg` wrote, and `srv` needs the certificate paths
// of `ca`. In reverse, `srv` is destroyed before the data its handlers use.
struct Server {
  Signed pkg{kSize};
  std::string bytes = *fs::read_file(pkg.file);
  std::string signature;
  testing::TestCa ca;
  testing::Loopback<httplib::SSLServer> srv{ca.cert.c_str(), ca.key.c_str()};
  testing::TempDir tools;

  Server() {
    pkg.sign(pkg.dir.path / "package.minisig", false);
    signature = *fs::read_file(pkg.dir.path / "package.minisig");
    // The package's URL holds the port, known once the server listens.
    srv.server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      json::Value platform = {{"url", srv.url("/pkg", "https")}, {"signature", signature}};
      json::Value manifest = {{"version", "1.2.0"}, {"platforms", {{"linux-x86_64-deb", platform}}}};
      res.set_content(manifest.dump(), "application/json");
    });
    srv.server.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(bytes.size(), "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Hands over at most 64 KiB a call; httplib asks again from the
                                 // advanced offset, so 100 MiB takes at least 1600 calls.
                                 return sink.write(bytes.data() + offset, std::min<size_t>(length, 1u << 16));
                               });
    });
    srv.start();
    // The temporary stream closes at the end of this statement, so the script is complete before
    // its mode is set.
    std::ofstream(tools.path / "pkexec") << "#!/bin/sh\nexit 0\n";
    ::chmod((tools.path / "pkexec").c_str(), 0755);
    ::setenv("PATH", (tools.path.string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
};

Server& server() {
  // A constructor that throws leaves the static unset: guarded() skips the benchmark and a later
  // call tries again.
  static Server s;
  return s;
}

void update(benchmark::State& state) {
  auto& s = server();
  testing::TempDir cache;
  // The stub installs nothing and the version here stays 1.0.0, so the served 1.2.0 is still newer
  // in every iteration.
  Updater updater(Config{.endpoints = s.srv.url("/latest.json", "https"),
                         .pubkey = s.pkg.pub_base64(),
                         .current_version = "1.0.0",
                         .user_agent = "ostrel-updater bench",
                         .kind = PackageKind::Deb,
                         .cache_dir = cache.path,
                         .ca_file_for_tests = s.ca.ca});
  const auto fetched = cache.path / "curl-package";
  const auto fetched_sig = cache.path / "curl-package.minisig";
  std::ofstream(fetched_sig) << s.signature;
  double ours = 0, reference = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto found = updater.check();
    // Without an update, install() is not run and an empty result stands in; the message below
    // therefore looks at `found` first.
    auto installed = found && *found ? updater.install(false, {}) : CommandResult<void>{};
    double t = seconds_since(start);
    if (!found || !*found || !installed) {
      state.SkipWithError((!found    ? found.error().message
                           : !*found ? "no update found"
                                     : installed.error().message)
                              .c_str());
      break;
    }
    state.SetIterationTime(t);
    ours += t;

    start = std::chrono::steady_clock::now();
    // The reference time includes starting both processes, but no fetch of the manifest or
    // signature.
    testing::run_tool(
        "curl", {"-sS", "--fail", "--cacert", s.ca.ca.string(), "-o", fetched.string(), s.srv.url("/pkg", "https")});
    testing::run_tool("minisign",
                      {"-V", "-q", "-p", s.pkg.pub.string(), "-m", fetched.string(), "-x", fetched_sig.string()});
    reference += seconds_since(start);
    // Outside both timings, so that each `curl` run creates its file anew.
    std::filesystem::remove(fetched);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  report(state, ours, reference, "curl_then_minisign_V");
}

void BM_Update100MiB(benchmark::State& state) {
  guarded(state, [&] { update(state); });
}
BENCHMARK(BM_Update100MiB)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::updater::bench
