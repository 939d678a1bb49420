// Verifying a 256 MiB package, prehashed and legacy, against `minisign -V` on the same
// file and signature. The file stays in the page cache, so both measure the hashing and
// the signature check.
#include "fixture.hpp"
#include "ostrel/updater/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::updater::bench {
namespace {

// Each iteration times verify_fd() in this process and then the `minisign` tool as a child
// process, on one random file that package() makes at first use and keeps until exit. Only the
// first time is the benchmark's; the second goes to report().
constexpr std::uint64_t kSize = 256ull << 20;

const Signed& package() {
  static const Signed s(kSize);
  return s;
}

void verify(benchmark::State& state) {
  const bool legacy = state.range(0) == 1;
  const auto& pkg = package();
  const auto sig_path = pkg.dir.path / (legacy ? "legacy.minisig" : "prehashed.minisig");
  // Each mode has its own signature file, so the legacy run does not overwrite the prehashed one
  // beside the shared package.
  pkg.sign(sig_path, legacy);
  // Parsed once before the loop: our time covers opening, verifying and closing, while the tool
  // reads key and signature again in every run.
  auto key = minisign::PublicKey::from_base64(pkg.pub_base64());
  auto signature = minisign::Signature::parse(*fs::read_file(sig_path));
  if (!key || !signature) {
    state.SkipWithError("cannot read the key or the signature");
    return;
  }
  double ours = 0, reference = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(pkg.file.c_str(), O_RDONLY | O_CLOEXEC);
    auto r = minisign::verify_fd(*key, *signature, fd);
    ::close(fd);
    double t = seconds_since(start);
    if (!r) state.SkipWithError(r.error().message.c_str());
    state.SetIterationTime(t);
    ours += t;

    start = std::chrono::steady_clock::now();
    testing::run_tool("minisign",
                      {"-V", "-q", "-p", pkg.pub.string(), "-m", pkg.file.string(), "-x", sig_path.string()});
    reference += seconds_since(start);
  }
  // Five iterations count 5 × 256 MiB = 1,342,177,280 bytes, set against our manual time alone.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  report(state, ours, reference, "minisign_V");
}

void BM_Verify256MiB(benchmark::State& state) {
  guarded(state, [&] { verify(state); });
}
BENCHMARK(BM_Verify256MiB)
    ->ArgName("legacy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::updater::bench
