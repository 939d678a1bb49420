// Measures the converter's transforms for the common input rates and writes them as a
// C++ source holding FFTW wisdom, so that converters get measured plans without
// measuring when a recording or an import starts.
#include "../src/resampler_plans.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace ostrel::audio::resampler_plans;

// The chunk every converter of the pipeline and the decoder asks for.
constexpr std::size_t kChunk = 1024;
constexpr std::size_t kSubChunks = 4;
constexpr std::uint32_t kOutputRate = 16000;
constexpr std::uint32_t kRates[] = {8000, 11025, 12000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  for (std::uint32_t rate : kRates) {
    auto size = sub_chunk_for(rate, kOutputRate, kChunk, kSubChunks);
    const std::size_t transforms = transforms_for(kSubChunks);
    if (!size || !plans_for(2 * size->in, transforms, Planning::Measure) ||
        !plans_for(2 * size->out, transforms, Planning::Measure)) {
      std::fprintf(stderr, "cannot plan the transforms for %u Hz\n", rate);
      return 1;
    }
  }
  std::unique_ptr<char, decltype(&fftwf_free)> wisdom(fftwf_export_wisdom_to_string(), &fftwf_free);
  if (!wisdom) return 1;
  const std::string path = argv[1];
  std::ofstream out(path + ".tmp", std::ios::trunc);
  out << "// Made by resampler_wisdom at build time.\n"
      << "namespace ostrel::audio {\n"
      << "extern const char kMeasuredWisdom[];\n"
      << "const char kMeasuredWisdom[] = R\"wisdom(" << wisdom.get() << ")wisdom\";\n"
      << "}  // namespace ostrel::audio\n";
  out.close();
  if (!out || std::rename((path + ".tmp").c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
