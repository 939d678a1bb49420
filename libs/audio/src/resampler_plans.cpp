/*
 * Works out transform lengths for the rate converter and hands out shared FFTW plans for them.
 * sub_chunk_for turns two rates and a chunk size into lengths in and out; plans_for finds or makes
 * the plan pair for a length and batch. The pairs stay in one map behind a mutex, so a returned
 * pointer stays valid for the life of the process.
 */
#include "resampler_plans.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>
#include <utility>

namespace ostrel::audio::resampler_plans {
namespace {

// Needs n of at least 1: zero divides evenly by 2 forever and the loop would not end.
bool fft_friendly(std::size_t n) {
  for (std::size_t p : {2, 3, 5, 7})
    while (n % p == 0) n /= p;
  return n == 1;
}

}  // namespace

ComplexBuffer complex_buffer(std::size_t n) {
  ComplexBuffer b(fftwf_alloc_complex(n));
  if (b) std::fill_n(&b[0][0], 2 * n, 0.0f);
  return b;
}

std::optional<SubChunk> sub_chunk_for(std::uint32_t rate_in, std::uint32_t rate_out, std::size_t chunk_size,
                                      std::size_t sub_chunks) {
  if (rate_in == 0 || rate_out == 0 || chunk_size == 0 || sub_chunks == 0) return std::nullopt;
  // From 44100 to 48000 with a chunk of 1600 and one sub-chunk, the gcd 300 gives blocks of 147 in
  // and 160 out. Covering 1600 takes 11 blocks, but 11 is a prime above 7, so 12 are used: 1764
  // in, 1920 out.
  const std::uint32_t gcd = std::gcd(rate_in, rate_out);
  const std::size_t min_in = rate_in / gcd;
  const std::size_t min_out = rate_out / gcd;
  const std::size_t wanted = (chunk_size + sub_chunks - 1) / sub_chunks;
  auto blocks = std::max<std::size_t>(1, (wanted + min_in - 1) / min_in);
  while (!fft_friendly(blocks)) ++blocks;
  return SubChunk{blocks * min_in, blocks * min_out};
}

const Plans* plans_for(std::size_t n, std::size_t batch, Planning planning, const char* wisdom) {
  static std::mutex mutex;
  // Never destroyed: a pipeline thread may still run a plan while the process exits.
  static auto& cache = *new std::map<std::pair<std::size_t, std::size_t>, Plans>;
  static bool wisdom_imported = false;
  std::lock_guard lock(mutex);
  if (auto it = cache.find({n, batch}); it != cache.end()) return &it->second;
  // The decoder module carries a copy of this cache and its mutex but shares the FFTW
  // library with the client: FFTW's own lock keeps an import and a recording starting
  // together from planning at once.
  static const bool planner_locked = (fftwf_make_planner_thread_safe(), true);
  (void)planner_locked;
  if (wisdom && !std::exchange(wisdom_imported, true)) fftwf_import_wisdom_from_string(wisdom);
  // Measuring overwrites its arrays, so planning runs on scratch buffers, freed on return.
  auto in = complex_buffer(n * batch);
  auto out = complex_buffer(n * batch);
  if (!in || !out) return nullptr;
  const int size = static_cast<int>(n), count = static_cast<int>(batch);
  auto make = [&](unsigned flags) {
    auto plan = [&](int sign) {
      return fftwf_plan_many_dft(1, &size, count, in.get(), nullptr, 1, size, out.get(), nullptr, 1, size, sign,
                                 flags | FFTW_DESTROY_INPUT);
    };
    return Plans{plan(FFTW_FORWARD), plan(FFTW_BACKWARD)};
  };
  auto destroy = [](Plans& p) {
    if (p.forward) fftwf_destroy_plan(p.forward);
    if (p.inverse) fftwf_destroy_plan(p.inverse);
    p = {};
  };
  Plans p = make(planning == Planning::Measure ? FFTW_PATIENT : FFTW_MEASURE | FFTW_WISDOM_ONLY);
  // Wisdom may hold just one direction; both are then made anew as estimates.
  if (planning == Planning::FromWisdom && (!p.forward || !p.inverse)) {
    destroy(p);
    p = make(FFTW_ESTIMATE);
  }
  if (!p.forward || !p.inverse) {
    destroy(p);
    return nullptr;
  }
  return &cache.emplace(std::pair{n, batch}, p).first->second;
}

}  // namespace ostrel::audio::resampler_plans
