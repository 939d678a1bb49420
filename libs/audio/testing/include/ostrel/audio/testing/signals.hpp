// Test signals and their measurement: tones, 16-bit WAV fixtures, level and
// frequency of captured samples.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ostrel::audio::testing {

std::vector<float> sine(double frequency, double amplitude, std::uint32_t rate, std::size_t samples);
// A 16-bit PCM WAV file with a plain 44-byte header.
std::expected<void, std::string> write_wav_i16(const std::filesystem::path& path, std::uint32_t rate,
                                               std::uint16_t channels, std::span<const float> interleaved);
// All 16-bit samples of a plain PCM WAV file (header assumed to be 44 bytes).
std::vector<std::int16_t> read_pcm16_samples(const std::filesystem::path& path);

double rms(std::span<const float> samples);
// The amplitude of the component at `frequency` (Goertzel), on the samples' scale.
double tone_amplitude(std::span<const float> samples, double frequency, std::uint32_t rate);
// The frequency with the strongest component between `lo` and `hi` Hz, 1 Hz steps.
double dominant_frequency(std::span<const float> samples, std::uint32_t rate, double lo, double hi);

}  // namespace ostrel::audio::testing
