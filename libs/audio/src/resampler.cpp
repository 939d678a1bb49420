#include "ostrel/audio/resampler.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>

namespace ostrel::audio {
namespace {

// Low-pass FIR of `taps` coefficients, Blackman-windowed sinc, unity gain at DC.
// `cutoff` is in cycles per sample (0.5 = Nyquist).
std::vector<float> lowpass(std::size_t taps, double cutoff) {
  std::vector<float> h(taps);
  const double centre = (static_cast<double>(taps) - 1.0) / 2.0;
  double sum = 0;
  for (std::size_t n = 0; n < taps; ++n) {
    double t = static_cast<double>(n) - centre;
    double sinc = t == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
    double phase = 2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(taps - 1);
    double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
    h[n] = static_cast<float>(sinc * window);
    sum += h[n];
  }
  for (auto& v : h) v = static_cast<float>(v / sum);
  return h;
}

// True when n has no prime factor above 7. The chunk sizes follow this rule; the
// transforms themselves have fast plans for any size.
bool fft_friendly(std::size_t n) {
  for (std::size_t p : {2, 3, 5, 7})
    while (n % p == 0) n /= p;
  return n == 1;
}

struct RealFree {
  void operator()(float* p) const { fftwf_free(p); }
};
struct ComplexFree {
  void operator()(fftwf_complex* p) const { fftwf_free(p); }
};
using RealBuffer = std::unique_ptr<float[], RealFree>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], ComplexFree>;

RealBuffer real_buffer(std::size_t n) {
  RealBuffer b(fftwf_alloc_real(n));
  if (b) std::fill_n(b.get(), n, 0.0f);
  return b;
}
ComplexBuffer complex_buffer(std::size_t n) {
  ComplexBuffer b(fftwf_alloc_complex(n));
  if (b) std::fill_n(&b[0][0], 2 * n, 0.0f);
  return b;
}

// The forward and inverse real transforms of one length, planned once per length for
// the life of the process and shared: FFTW's planner must not run on two threads at
// once, while executing a plan on other (equally aligned) arrays may. Plans are
// estimated, not measured: measuring takes about half a second per length, which a
// recording's start cannot wait for, and gains little at these lengths.
struct Plans {
  fftwf_plan forward = nullptr;  // n real -> n/2 + 1 complex
  fftwf_plan inverse = nullptr;  // n/2 + 1 complex -> n real
};

const Plans* plans_for(std::size_t n) {
  static std::mutex mutex;
  // Never destroyed: a pipeline thread may still run a plan while the process exits.
  static auto& cache = *new std::map<std::size_t, Plans>;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(n); it != cache.end()) return &it->second;
  auto real = real_buffer(n);
  auto bins = complex_buffer(n / 2 + 1);
  if (!real || !bins) return nullptr;
  const int size = static_cast<int>(n);
  Plans p;
  p.forward = fftwf_plan_dft_r2c_1d(size, real.get(), bins.get(), FFTW_ESTIMATE);
  p.inverse = fftwf_plan_dft_c2r_1d(size, bins.get(), real.get(), FFTW_ESTIMATE);
  if (!p.forward || !p.inverse) return nullptr;
  return &cache.emplace(n, p).first->second;
}

}  // namespace

struct FixedRatioResampler::Impl {
  std::size_t fft_in = 0;   // input samples per sub-chunk
  std::size_t fft_out = 0;  // output samples per sub-chunk
  std::size_t sub_chunks = 0;
  const Plans* in_plans = nullptr;   // length 2 * fft_in
  const Plans* out_plans = nullptr;  // length 2 * fft_out
  ComplexBuffer filter;              // spectrum of the low-pass, fft_in + 1 bins
  RealBuffer time_in;                // 2 * fft_in; the upper half stays zero
  ComplexBuffer spectrum;            // fft_in + 1 bins
  ComplexBuffer spectrum_out;        // fft_out + 1 bins
  RealBuffer time_out;               // 2 * fft_out
  std::vector<float> overlap;        // fft_out: tail of the previous sub-chunk

  void sub_chunk(const float* in, float* out) {
    std::copy_n(in, fft_in, time_in.get());  // the forward transform leaves its input as it is
    fftwf_execute_dft_r2c(in_plans->forward, time_in.get(), spectrum.get());
    const std::size_t shared_bins = std::min(fft_in, fft_out) + 1;
    const float scale = 1.0f / static_cast<float>(2 * fft_in);
    for (std::size_t k = 0; k < shared_bins; ++k) {
      const float xr = spectrum[k][0], xi = spectrum[k][1];
      const float hr = filter[k][0], hi = filter[k][1];
      spectrum_out[k][0] = (xr * hr - xi * hi) * scale;
      spectrum_out[k][1] = (xr * hi + xi * hr) * scale;
    }
    std::fill_n(&spectrum_out[shared_bins][0], 2 * (fft_out + 1 - shared_bins), 0.0f);
    fftwf_execute_dft_c2r(out_plans->inverse, spectrum_out.get(), time_out.get());
    for (std::size_t i = 0; i < fft_out; ++i) {
      out[i] = time_out[i] + overlap[i];
      overlap[i] = time_out[fft_out + i];
    }
  }
};

std::expected<FixedRatioResampler, std::string> FixedRatioResampler::create(std::uint32_t rate_in,
                                                                            std::uint32_t rate_out,
                                                                            std::size_t chunk_size,
                                                                            std::size_t sub_chunks) {
  if (rate_in == 0 || rate_out == 0) return std::unexpected(std::string("采样率无效"));
  if (chunk_size == 0 || sub_chunks == 0) return std::unexpected(std::string("块大小无效"));
  const std::uint32_t gcd = std::gcd(rate_in, rate_out);
  const std::size_t min_in = rate_in / gcd;
  const std::size_t min_out = rate_out / gcd;
  const double wanted_sub = static_cast<double>(chunk_size) / static_cast<double>(sub_chunks);
  auto blocks = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(wanted_sub / static_cast<double>(min_in))));
  while (!fft_friendly(blocks)) ++blocks;
  auto impl = std::make_unique<Impl>();
  impl->fft_in = blocks * min_in;
  impl->fft_out = blocks * min_out;
  impl->sub_chunks = sub_chunks;
  impl->in_plans = plans_for(2 * impl->fft_in);
  impl->out_plans = plans_for(2 * impl->fft_out);
  impl->filter = complex_buffer(impl->fft_in + 1);
  impl->time_in = real_buffer(2 * impl->fft_in);
  impl->spectrum = complex_buffer(impl->fft_in + 1);
  impl->spectrum_out = complex_buffer(impl->fft_out + 1);
  impl->time_out = real_buffer(2 * impl->fft_out);
  if (!impl->in_plans || !impl->out_plans || !impl->filter || !impl->time_in || !impl->spectrum ||
      !impl->spectrum_out || !impl->time_out)
    return std::unexpected(std::string("无法分配 FFT"));

  // Cut below the lower of the two Nyquist frequencies, leaving room for the
  // transition band of a filter as long as one sub-chunk.
  const double cutoff = 0.45 * std::min(1.0, static_cast<double>(rate_out) / rate_in);
  auto taps = lowpass(impl->fft_in, cutoff);
  std::copy(taps.begin(), taps.end(), impl->time_in.get());
  fftwf_execute_dft_r2c(impl->in_plans->forward, impl->time_in.get(), impl->filter.get());
  std::fill_n(impl->time_in.get(), impl->fft_in, 0.0f);
  impl->overlap.assign(impl->fft_out, 0.0f);
  return FixedRatioResampler(std::move(impl));
}

FixedRatioResampler::FixedRatioResampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FixedRatioResampler::FixedRatioResampler(FixedRatioResampler&&) noexcept = default;
FixedRatioResampler& FixedRatioResampler::operator=(FixedRatioResampler&&) noexcept = default;
FixedRatioResampler::~FixedRatioResampler() = default;

std::size_t FixedRatioResampler::input_frames_next() const { return impl_->fft_in * impl_->sub_chunks; }
std::size_t FixedRatioResampler::output_frames_next() const { return impl_->fft_out * impl_->sub_chunks; }
double FixedRatioResampler::delay_input_frames() const { return (static_cast<double>(impl_->fft_in) - 1.0) / 2.0; }

std::expected<std::size_t, std::string> FixedRatioResampler::process(std::span<const float> in,
                                                                    std::span<float> out) {
  if (in.size() != input_frames_next()) return std::unexpected(std::string("输入长度与块大小不符"));
  if (out.size() < output_frames_next()) return std::unexpected(std::string("输出缓冲区太小"));
  for (std::size_t s = 0; s < impl_->sub_chunks; ++s)
    impl_->sub_chunk(in.data() + s * impl_->fft_in, out.data() + s * impl_->fft_out);
  return output_frames_next();
}

}  // namespace ostrel::audio
