/*
 * Generates sine tones, stores float samples as 16-bit PCM WAV, reads such samples back and
 * measures float signals. The writer builds the whole file in memory through two little-endian
 * byte helpers, and the reader relies on the 44-byte header laid out there. The frequency search
 * runs the amplitude measurement once per candidate, so its cost grows with both the range and the
 * sample count.
 */
#include "ostrel/audio/testing/signals.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

namespace ostrel::audio::testing {

std::vector<float> sine(double frequency, double amplitude, std::uint32_t rate, std::size_t samples) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  return out;
}

namespace {
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
}  // namespace

std::expected<void, std::string> write_wav_i16(const std::filesystem::path& path, std::uint32_t rate,
                                               std::uint16_t channels, std::span<const float> interleaved) {
  std::string bytes;
  auto data_size = static_cast<std::uint32_t>(interleaved.size() * 2);
  bytes += "RIFF";
  // The RIFF size counts what follows this field: 36 more header bytes plus the data, so 100
  // samples give 236.
  put32(bytes, 36 + data_size);
  bytes += "WAVEfmt ";
  put32(bytes, 16);
  put16(bytes, 1);
  put16(bytes, channels);
  put32(bytes, rate);
  put32(bytes, rate * channels * 2);
  put16(bytes, static_cast<std::uint16_t>(channels * 2));
  put16(bytes, 16);
  bytes += "data";
  put32(bytes, data_size);
  // Clamping before scaling keeps 1.5 at 32767 instead of wrapping; -1 becomes -32767.
  for (float v : interleaved)
    put16(bytes,
          static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767))));
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

std::vector<std::int16_t> read_pcm16_samples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out;
  // Audio is taken from byte 44 on without parsing chunks; an unreadable or shorter file yields an
  // empty vector, and an odd last byte is dropped.
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  return out;
}

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float v : samples) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Correlating with both cosine and sine makes the result independent of phase. Scaling by 2/N
// restores the peak: a 0.8 sine over whole periods gives about 0.8.
double tone_amplitude(std::span<const float> samples, double frequency, std::uint32_t rate) {
  if (samples.empty()) return 0;
  double re = 0, im = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
    re += samples[i] * std::cos(phase);
    im -= samples[i] * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

double dominant_frequency(std::span<const float> samples, std::uint32_t rate, double lo, double hi) {
  // Starting below zero lets lo win even on silence; ties keep the lower frequency.
  double best = lo, best_amp = -1;
  for (double f = lo; f <= hi; f += 1) {
    double a = tone_amplitude(samples, f, rate);
    if (a > best_amp) {
      best_amp = a;
      best = f;
    }
  }
  return best;
}

}  // namespace ostrel::audio::testing
