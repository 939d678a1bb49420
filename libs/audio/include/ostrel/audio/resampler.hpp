// An FFT-based fixed-ratio sample-rate converter for one channel. It converts whole
// input chunks of `input_frames_next()` samples, each yielding exactly
// `output_frames_next()`: given at once to `process`, or gathered piece by piece with
// `take` straight into the transform's buffers and converted by `convert`. The chunk is the requested size rounded up to a
// whole number of sub-chunks, each a multiple of the smallest block whose length
// in and out is an integer (3 in : 1 out at 48 kHz -> 16 kHz), the multiple chosen
// with no prime factor above 7. The transforms are FFTW plans, made once per length
// and shared, so converters may be created and run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ostrel::audio {

class FixedRatioResampler {
 public:
  static std::expected<FixedRatioResampler, std::string> create(std::uint32_t rate_in, std::uint32_t rate_out,
                                                                std::size_t chunk_size, std::size_t sub_chunks);
  FixedRatioResampler(FixedRatioResampler&&) noexcept;
  FixedRatioResampler& operator=(FixedRatioResampler&&) noexcept;
  ~FixedRatioResampler();

  std::size_t input_frames_next() const;
  std::size_t output_frames_next() const;
  // How far the output lags the input, in input samples (the filter's group delay):
  // output sample j shows the input at j * rate_in / rate_out - delay.
  double delay_input_frames() const;

  // `in` must hold exactly input_frames_next() samples, none may be gathered yet, and
  // `out` must have room for output_frames_next(); returns the number of samples written.
  std::expected<std::size_t, std::string> process(std::span<const float> in, std::span<float> out);

  // Gathers the front of `in` up to what the chunk still lacks; returns how many
  // samples it took.
  std::size_t take(std::span<const float> in);
  // How many samples the gathered chunk still lacks.
  std::size_t input_frames_missing() const;
  // Converts the gathered chunk, which must be whole, into `out` (room for
  // output_frames_next()); returns the number of samples written.
  std::expected<std::size_t, std::string> convert(std::span<float> out);

 private:
  struct Impl;
  explicit FixedRatioResampler(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::audio
