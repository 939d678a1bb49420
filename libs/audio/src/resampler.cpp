#include "ostrel/audio/resampler.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace ostrel::audio {
namespace {

struct FftrFree {
  void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};
using FftrPtr = std::unique_ptr<kiss_fftr_state, FftrFree>;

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

// True when n has no prime factor above 7: kissfft has fast butterflies for those,
// while a large prime factor falls back to a slow generic transform.
bool fft_friendly(std::size_t n) {
  for (std::size_t p : {2, 3, 5, 7})
    while (n % p == 0) n /= p;
  return n == 1;
}

}  // namespace

struct FixedRatioResampler::Impl {
  std::size_t fft_in = 0;   // input samples per sub-chunk
  std::size_t fft_out = 0;  // output samples per sub-chunk
  std::size_t sub_chunks = 0;
  FftrPtr forward;
  FftrPtr inverse;
  std::vector<kiss_fft_cpx> filter;    // spectrum of the low-pass, fft_in + 1 bins
  std::vector<float> time_in;          // 2 * fft_in
  std::vector<kiss_fft_cpx> spectrum;  // fft_in + 1 bins
  std::vector<kiss_fft_cpx> spectrum_out;  // fft_out + 1 bins
  std::vector<float> time_out;         // 2 * fft_out
  std::vector<float> overlap;          // fft_out: tail of the previous sub-chunk

  void sub_chunk(const float* in, float* out) {
    std::copy_n(in, fft_in, time_in.begin());
    std::fill(time_in.begin() + static_cast<std::ptrdiff_t>(fft_in), time_in.end(), 0.0f);
    kiss_fftr(forward.get(), time_in.data(), spectrum.data());
    const std::size_t shared_bins = std::min(fft_in, fft_out) + 1;
    const float scale = 1.0f / static_cast<float>(2 * fft_in);
    std::fill(spectrum_out.begin(), spectrum_out.end(), kiss_fft_cpx{0, 0});
    for (std::size_t k = 0; k < shared_bins; ++k) {
      const auto& x = spectrum[k];
      const auto& h = filter[k];
      spectrum_out[k] = {(x.r * h.r - x.i * h.i) * scale, (x.r * h.i + x.i * h.r) * scale};
    }
    kiss_fftri(inverse.get(), spectrum_out.data(), time_out.data());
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
  impl->forward.reset(kiss_fftr_alloc(static_cast<int>(2 * impl->fft_in), 0, nullptr, nullptr));
  impl->inverse.reset(kiss_fftr_alloc(static_cast<int>(2 * impl->fft_out), 1, nullptr, nullptr));
  if (!impl->forward || !impl->inverse) return std::unexpected(std::string("无法分配 FFT"));

  // Cut below the lower of the two Nyquist frequencies, leaving room for the
  // transition band of a filter as long as one sub-chunk.
  const double cutoff = 0.45 * std::min(1.0, static_cast<double>(rate_out) / rate_in);
  auto taps = lowpass(impl->fft_in, cutoff);
  impl->time_in.assign(2 * impl->fft_in, 0.0f);
  std::copy(taps.begin(), taps.end(), impl->time_in.begin());
  impl->filter.resize(impl->fft_in + 1);
  kiss_fftr(impl->forward.get(), impl->time_in.data(), impl->filter.data());
  impl->spectrum.resize(impl->fft_in + 1);
  impl->spectrum_out.resize(impl->fft_out + 1);
  impl->time_out.assign(2 * impl->fft_out, 0.0f);
  impl->overlap.assign(impl->fft_out, 0.0f);
  return FixedRatioResampler(std::move(impl));
}

FixedRatioResampler::FixedRatioResampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FixedRatioResampler::FixedRatioResampler(FixedRatioResampler&&) noexcept = default;
FixedRatioResampler& FixedRatioResampler::operator=(FixedRatioResampler&&) noexcept = default;
FixedRatioResampler::~FixedRatioResampler() = default;

std::size_t FixedRatioResampler::input_frames_next() const { return impl_->fft_in * impl_->sub_chunks; }
std::size_t FixedRatioResampler::output_frames_next() const { return impl_->fft_out * impl_->sub_chunks; }

std::expected<std::size_t, std::string> FixedRatioResampler::process(std::span<const float> in,
                                                                    std::span<float> out) {
  if (in.size() != input_frames_next()) return std::unexpected(std::string("输入长度与块大小不符"));
  if (out.size() < output_frames_next()) return std::unexpected(std::string("输出缓冲区太小"));
  for (std::size_t s = 0; s < impl_->sub_chunks; ++s)
    impl_->sub_chunk(in.data() + s * impl_->fft_in, out.data() + s * impl_->fft_out);
  return output_frames_next();
}

}  // namespace ostrel::audio
