// The converter's transforms: sub-chunk geometry and FFTW plans over a batch of
// sub-chunks, shared by the converter and the tool that measures plans at build time.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ostrel::audio::resampler_plans {

struct ComplexFree {
  void operator()(fftwf_complex* p) const { fftwf_free(p); }
};
using ComplexBuffer = std::unique_ptr<fftwf_complex[], ComplexFree>;
// Zeroed and aligned as the plans expect; null when out of memory.
ComplexBuffer complex_buffer(std::size_t n);

// Samples in and out per sub-chunk: the requested share of the chunk rounded up to a
// whole number of the smallest blocks whose length in and out is an integer, that
// number having no prime factor above 7. None for a zero rate or size.
struct SubChunk {
  std::size_t in = 0;
  std::size_t out = 0;
};
std::optional<SubChunk> sub_chunk_for(std::uint32_t rate_in, std::uint32_t rate_out, std::size_t chunk_size,
                                      std::size_t sub_chunks);

// Two sub-chunks share one complex transform, one as its real part and one as its
// imaginary part: a complex transform of length n costs about what one real transform of
// that length does, so this halves the work. The last array of an odd count has a zero
// imaginary part.
inline std::size_t transforms_for(std::size_t sub_chunks) { return (sub_chunks + 1) / 2; }

// The forward and inverse complex transforms of length n over `batch` arrays of n bins
// laid end to end. Both may overwrite their input.
struct Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

// How plans are made. The converter takes the plans measured at build time where
// `wisdom` has them and estimates the rest, so that no start waits for measurements;
// the build-time tool measures, trying more algorithms than FFTW_MEASURE does.
enum class Planning { FromWisdom, Measure };

// Made once per shape for the life of the process and shared: FFTW's planner must not
// run on two threads at once, while executing a plan on other, equally aligned
// arrays may. `wisdom` is imported before the first plan is made. Null when FFTW
// cannot plan.
const Plans* plans_for(std::size_t n, std::size_t batch, Planning planning, const char* wisdom = nullptr);

}  // namespace ostrel::audio::resampler_plans
