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

// Sub-chunks 2p and 2p + 1 of a chunk are the real and imaginary parts of transform p,
// which lives at offset p * length in each buffer. Their spectra are those of two real
// signals added as x + iy, and a filter with a real impulse response acts on both
// alike, so the filtered, truncated spectrum of the pair is the pair of the filtered,
// truncated spectra: the positive bins come from the bottom of the input spectrum and
// the negative ones from its top.
struct FixedRatioResampler::Impl {
  std::size_t fft_in = 0;   // input samples per sub-chunk
  std::size_t fft_out = 0;  // output samples per sub-chunk
  std::size_t sub_chunks = 0;
  std::size_t transforms = 0;
  const Plans* in_plans = nullptr;   // length 2 * fft_in
  const Plans* out_plans = nullptr;  // length 2 * fft_out
  ComplexBuffer filter;              // the low-pass on the bins both spectra have, scaled
  ComplexBuffer time_in;             // 2 * fft_in each; the upper halves stay zero
  ComplexBuffer spectrum;            // 2 * fft_in bins each
  ComplexBuffer spectrum_out;        // 2 * fft_out bins each
  ComplexBuffer time_out;            // 2 * fft_out each
  std::vector<float> overlap;        // fft_out: tail of the previous sub-chunk

  std::size_t held = 0;  // input samples gathered into time_in's lower halves

  // Sample i of sub-chunk s is at [2 * i] from here.
  float* samples(fftwf_complex* buffer, std::size_t length, std::size_t s) const {
    return &buffer[s / 2 * length][s % 2];
  }

  std::size_t take(const float* in, std::size_t n) {
    const std::size_t taken = std::min(n, fft_in * sub_chunks - held);
    for (std::size_t done = 0; done < taken;) {
      const std::size_t s = held / fft_in, at = held % fft_in;
      const std::size_t part = std::min(taken - done, fft_in - at);
      float* to = samples(time_in.get(), 2 * fft_in, s) + 2 * at;
      const float* from = in + done;
      for (std::size_t i = 0; i < part; ++i) to[2 * i] = from[i];
      done += part;
      held += part;
    }
    return taken;
  }

  // The real filter on the pair's spectrum z (length n) into w (length m).
  void filter_pair(const fftwf_complex* z, std::size_t n, fftwf_complex* w, std::size_t m) const {
    const fftwf_complex* h = filter.get();
    const std::size_t half = std::min(n, m) / 2;
    // w[k] = h[k] z[k]; w[m - k] = conj(h[k]) z[n - k]
    for (std::size_t k = 0; k < half; ++k) {
      w[k][0] = z[k][0] * h[k][0] - z[k][1] * h[k][1];
      w[k][1] = z[k][0] * h[k][1] + z[k][1] * h[k][0];
    }
    for (std::size_t k = 1; k < half; ++k) {
      const float* zk = z[n - k];
      w[m - k][0] = zk[0] * h[k][0] + zk[1] * h[k][1];
      w[m - k][1] = zk[1] * h[k][0] - zk[0] * h[k][1];
    }
    const float hr = h[half][0], hi = h[half][1];
    if (m <= n) {
      // The output's Nyquist bin holds the real parts of both filtered spectra there,
      // untangled from the pair's bins at +half and -half.
      const float pr = z[half][0], pi = z[half][1];
      const float nr = z[n - half][0], ni = -z[n - half][1];
      const float ar = (pr + nr) / 2, ai = (pi + ni) / 2;
      const float br = (pi - ni) / 2, bi = -(pr - nr) / 2;
      w[half][0] = ar * hr - ai * hi;
      w[half][1] = br * hr - bi * hi;
      return;
    }
    // The input's Nyquist bin is real in both signals; above it the output is silent.
    const float zr = z[half][0], zi = z[half][1];
    w[half][0] = zr * hr - zi * hi;
    w[half][1] = zr * hi + zi * hr;
    w[m - half][0] = zr * hr + zi * hi;
    w[m - half][1] = zi * hr - zr * hi;
    std::fill_n(&w[half + 1][0], 2 * (m - 2 * half - 1), 0.0f);
  }

  // The transforms may overwrite their input, so the upper halves (and the imaginary
  // part no sub-chunk fills, for an odd count) are zeroed again before each forward one,
  // and every output bin is written before each inverse one.
  void chunk(float* out) {
    const std::size_t in_len = 2 * fft_in, out_len = 2 * fft_out;
    for (std::size_t p = 0; p < transforms; ++p) std::fill_n(&time_in[p * in_len + fft_in][0], 2 * fft_in, 0.0f);
    if (sub_chunks % 2 != 0) {
      float* unused = samples(time_in.get(), in_len, sub_chunks);
      for (std::size_t i = 0; i < fft_in; ++i) unused[2 * i] = 0.0f;
    }
    held = 0;
    fftwf_execute_dft(in_plans->forward, time_in.get(), spectrum.get());
    for (std::size_t p = 0; p < transforms; ++p)
      filter_pair(spectrum.get() + p * in_len, in_len, spectrum_out.get() + p * out_len, out_len);
    fftwf_execute_dft(out_plans->inverse, spectrum_out.get(), time_out.get());
    float* tail = overlap.data();
    for (std::size_t s = 0; s < sub_chunks; ++s) {
      const float* t = samples(time_out.get(), out_len, s);
      float* o = out + s * fft_out;
      for (std::size_t i = 0; i < fft_out; ++i) {
        o[i] = t[2 * i] + tail[i];
        tail[i] = t[2 * (fft_out + i)];
      }
    }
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
  impl->transforms = transforms_for(sub_chunks);
  const std::size_t in_len = 2 * impl->fft_in, out_len = 2 * impl->fft_out;
  impl->in_plans = plans_for(in_len, impl->transforms, Planning::FromWisdom, kMeasuredWisdom);
  impl->out_plans = plans_for(out_len, impl->transforms, Planning::FromWisdom, kMeasuredWisdom);
  const std::size_t shared_bins = std::min(impl->fft_in, impl->fft_out) + 1;
  impl->filter = complex_buffer(shared_bins);
  impl->time_in = complex_buffer(in_len * impl->transforms);
  impl->spectrum = complex_buffer(in_len * impl->transforms);
  impl->spectrum_out = complex_buffer(out_len * impl->transforms);
  impl->time_out = complex_buffer(out_len * impl->transforms);
  if (!impl->in_plans || !impl->out_plans || !impl->filter || !impl->time_in || !impl->spectrum ||
      !impl->spectrum_out || !impl->time_out)
    return std::unexpected(std::string("无法分配 FFT"));

  // Cut below the lower of the two Nyquist frequencies, leaving room for the
  // transition band of a filter as long as one sub-chunk. Its spectrum comes from the
  // real part of the first transform of the batch; the others transform zeros.
  const double cutoff = 0.45 * std::min(1.0, static_cast<double>(rate_out) / rate_in);
  auto taps = lowpass(impl->fft_in, cutoff);
  for (std::size_t i = 0; i < taps.size(); ++i) impl->time_in[i][0] = taps[i];
  fftwf_execute_dft(impl->in_plans->forward, impl->time_in.get(), impl->spectrum.get());
  // The transforms are unnormalised: the scale of the round trip goes into the filter.
  // The gain at DC of a real response is real; only rounding gives it an imaginary part.
  const float scale = 1.0f / static_cast<float>(in_len);
  std::transform(&impl->spectrum[0][0], &impl->spectrum[shared_bins][0], &impl->filter[0][0],
                 [scale](float v) { return v * scale; });
  impl->filter[0][1] = 0.0f;
  std::fill_n(&impl->time_in[0][0], 2 * in_len, 0.0f);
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

std::expected<std::size_t, std::string> FixedRatioResampler::process(std::span<const float> in, std::span<float> out) {
  if (in.size() != input_frames_next() || impl_->held != 0) return std::unexpected(std::string("输入长度与块大小不符"));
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
