// Benchmark support: a minisign key pair made by the CLI, and files of pseudo-random
// bytes signed with it. Everything a benchmark writes lies in temporary folders that
// end with it: fixtures are plain statics (destroyed at exit, never leaked), and a
// fixture tool that fails skips the benchmark instead of ending the process.
#pragma once

#include "ostrel/base/base64.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/testing/loopback.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace ostrel::updater::bench {

struct Signed {
  testing::TempDir dir;
  std::filesystem::path pub = dir.path / "key.pub";
  std::filesystem::path sec = dir.path / "key.sec";
  std::filesystem::path file = dir.path / "package";

  explicit Signed(std::uint64_t size) {
    testing::run_tool("minisign", {"-G", "-W", "-p", pub.string(), "-s", sec.string()});
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(42);
    std::string block(1u << 20, '\0');
    for (std::uint64_t left = size; left > 0;) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        std::uint64_t r = random();
        std::memcpy(block.data() + i, &r, 8);
      }
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }

  // Signs the file into `sig_path` with `version` in the trusted comment.
  void sign(const std::filesystem::path& sig_path, bool legacy, const std::string& version = "1.2.0") const {
    std::vector<std::string> args{"-S",
                                  "-s",
                                  sec.string(),
                                  "-m",
                                  file.string(),
                                  "-x",
                                  sig_path.string(),
                                  "-t",
                                  "timestamp:1\tversion:" + version};
    if (legacy) args.push_back("-l");
    testing::run_tool("minisign", args);
  }

  std::string pub_base64() const { return base64::encode(*fs::read_file(pub)); }
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a benchmark's body; a failing fixture tool (an exception) skips the benchmark, so
// the process still ends normally and removes its folders.
template <class Body>
void guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// Our time is the benchmark's; the reference's and the ratio are counters beside it.
inline void report(benchmark::State& state, double ours_s, double reference_s, const char* reference_name) {
  state.counters[std::string(reference_name) + "_ms"] = reference_s * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_s / reference_s;
}

}  // namespace ostrel::updater::bench
