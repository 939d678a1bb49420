// An FFT-based fixed-ratio sample-rate converter for one channel. It converts whole
// input chunks: each call takes exactly `input_frames_next()` samples and yields
// exactly `output_frames_next()`. The chunk is the requested size rounded up to a
// whole number of sub-chunks, each a multiple of the smallest block whose length
// in and out is an integer (3 in : 1 out at 48 kHz -> 16 kHz), the multiple chosen
// with no prime factor above 7 so the transforms stay fast.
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

  // `in` must hold exactly input_frames_next() samples and `out` room for
  // output_frames_next(); returns the number of samples written.
  std::expected<std::size_t, std::string> process(std::span<const float> in, std::span<float> out);

 private:
  struct Impl;
  explicit FixedRatioResampler(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::audio
