#include "ostrel/audio/resampler.hpp"

#include "resampler_plans.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::audio {
using namespace resampler_plans;

// The plans measured for the common rates when the library was built.
extern const char kMeasuredWisdom[];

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

}  // namespace

// Sub-chunk s of a chunk lives at offset s * length in each buffer.
struct FixedRatioResampler::Impl {
  std::size_t fft_in = 0;   // input samples per sub-chunk
  std::size_t fft_out = 0;  // output samples per sub-chunk
  std::size_t sub_chunks = 0;
  const Plans* in_plans = nullptr;   // length 2 * fft_in
  const Plans* out_plans = nullptr;  // length 2 * fft_out
  ComplexBuffer filter;              // the low-pass on the bins both spectra have, scaled
  RealBuffer time_in;                // 2 * fft_in each; the upper halves stay zero
  ComplexBuffer spectrum;            // fft_in + 1 bins each
  ComplexBuffer spectrum_out;        // fft_out + 1 bins each
  RealBuffer time_out;               // 2 * fft_out each
  std::vector<float> overlap;        // fft_out: tail of the previous chunk

  std::size_t held = 0;              // input samples gathered into time_in's lower halves

  std::size_t take(const float* in, std::size_t n) {
    const std::size_t taken = std::min(n, fft_in * sub_chunks - held);
    for (std::size_t done = 0; done < taken;) {
      const std::size_t s = held / fft_in, at = held % fft_in;
      const std::size_t part = std::min(taken - done, fft_in - at);
      std::copy_n(in + done, part, time_in.get() + s * 2 * fft_in + at);
      done += part;
      held += part;
    }
    return taken;
  }

  // The forward transform may overwrite its input, so the upper halves are zeroed
  // again before each one.
  void chunk(float* out) {
    const std::size_t in_len = 2 * fft_in, in_bins = fft_in + 1;
    const std::size_t out_len = 2 * fft_out, out_bins = fft_out + 1;
    for (std::size_t s = 0; s < sub_chunks; ++s) std::fill_n(time_in.get() + s * in_len + fft_in, fft_in, 0.0f);
    held = 0;
    fftwf_execute_dft_r2c(in_plans->forward, time_in.get(), spectrum.get());
    // Only the bins both spectra have go on; an output spectrum wider than the input's
    // (a rise in rate) is zero above it, written again each time because the inverse
    // transform overwrites its input.
    const std::size_t shared_bins = std::min(fft_in, fft_out) + 1;
    for (std::size_t s = 0; s < sub_chunks; ++s) {
      const fftwf_complex* x = spectrum.get() + s * in_bins;
      fftwf_complex* y = spectrum_out.get() + s * out_bins;
      for (std::size_t k = 0; k < shared_bins; ++k) {
        const float xr = x[k][0], xi = x[k][1];
        const float hr = filter[k][0], hi = filter[k][1];
        y[k][0] = xr * hr - xi * hi;
        y[k][1] = xr * hi + xi * hr;
      }
      std::fill_n(&y[shared_bins][0], 2 * (out_bins - shared_bins), 0.0f);
    }
    fftwf_execute_dft_c2r(out_plans->inverse, spectrum_out.get(), time_out.get());
    const float* tail = overlap.data();
    for (std::size_t s = 0; s < sub_chunks; ++s) {
      const float* t = time_out.get() + s * out_len;
      float* o = out + s * fft_out;
      for (std::size_t i = 0; i < fft_out; ++i) o[i] = t[i] + tail[i];
      tail = t + fft_out;
    }
    std::copy_n(tail, fft_out, overlap.data());
  }
};

std::expected<FixedRatioResampler, std::string> FixedRatioResampler::create(std::uint32_t rate_in,
                                                                            std::uint32_t rate_out,
                                                                            std::size_t chunk_size,
                                                                            std::size_t sub_chunks) {
  if (rate_in == 0 || rate_out == 0) return std::unexpected(std::string("采样率无效"));
  auto size = sub_chunk_for(rate_in, rate_out, chunk_size, sub_chunks);
  if (!size) return std::unexpected(std::string("块大小无效"));
  auto impl = std::make_unique<Impl>();
  impl->fft_in = size->in;
  impl->fft_out = size->out;
  impl->sub_chunks = sub_chunks;
  impl->in_plans = plans_for(2 * impl->fft_in, sub_chunks, Planning::FromWisdom, kMeasuredWisdom);
  impl->out_plans = plans_for(2 * impl->fft_out, sub_chunks, Planning::FromWisdom, kMeasuredWisdom);
  const std::size_t shared_bins = std::min(impl->fft_in, impl->fft_out) + 1;
  impl->filter = complex_buffer(shared_bins);
  impl->time_in = real_buffer(2 * impl->fft_in * sub_chunks);
  impl->spectrum = complex_buffer((impl->fft_in + 1) * sub_chunks);
  impl->spectrum_out = complex_buffer((impl->fft_out + 1) * sub_chunks);
  impl->time_out = real_buffer(2 * impl->fft_out * sub_chunks);
  if (!impl->in_plans || !impl->out_plans || !impl->filter || !impl->time_in || !impl->spectrum ||
      !impl->spectrum_out || !impl->time_out)
    return std::unexpected(std::string("无法分配 FFT"));

  // Cut below the lower of the two Nyquist frequencies, leaving room for the
  // transition band of a filter as long as one sub-chunk. Its spectrum comes from the
  // first array of the batch; the others transform zeros.
  const double cutoff = 0.45 * std::min(1.0, static_cast<double>(rate_out) / rate_in);
  auto taps = lowpass(impl->fft_in, cutoff);
  std::copy(taps.begin(), taps.end(), impl->time_in.get());
  fftwf_execute_dft_r2c(impl->in_plans->forward, impl->time_in.get(), impl->spectrum.get());
  // The transforms are unnormalised: the scale of the round trip goes into the filter.
  const float scale = 1.0f / static_cast<float>(2 * impl->fft_in);
  std::transform(&impl->spectrum[0][0], &impl->spectrum[shared_bins][0], &impl->filter[0][0],
                 [scale](float v) { return v * scale; });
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
  if (in.size() != input_frames_next() || impl_->held != 0)
    return std::unexpected(std::string("输入长度与块大小不符"));
  (void)take(in);
  return convert(out);
}

std::size_t FixedRatioResampler::take(std::span<const float> in) { return impl_->take(in.data(), in.size()); }

std::size_t FixedRatioResampler::input_frames_missing() const { return input_frames_next() - impl_->held; }

std::expected<std::size_t, std::string> FixedRatioResampler::convert(std::span<float> out) {
  if (impl_->held != input_frames_next()) return std::unexpected(std::string("输入长度与块大小不符"));
  if (out.size() < output_frames_next()) return std::unexpected(std::string("输出缓冲区太小"));
  impl_->chunk(out.data());
  return output_frames_next();
}

}  // namespace ostrel::audio
