/*
 * Runs a peak limiter over synthetic signals and checks that loud ones stay under the ceiling
 * without being clipped flat, while quiet ones pass unchanged. Both tests go through one helper
 * that undoes the limiter's delay, so output and input compare index by index.
 */
#include "peak_limiter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ostrel::audio {
namespace {

constexpr float kCeiling = 0.5f;

// Fed in frames of 160 as the processing does; the output set back by the look-ahead.
std::vector<float> limited(std::vector<float> in) {
  PeakLimiter limiter(kCeiling, 800);
  // The zeros push the last kLookahead input samples out of the limiter; without them the returned
  // signal would lose its tail.
  in.resize(in.size() + PeakLimiter::kLookahead, 0.0f);
  for (std::size_t at = 0; at < in.size(); at += 160)
    limiter.apply(std::span(in).subspan(at, std::min<std::size_t>(160, in.size() - at)));
  return {in.begin() + PeakLimiter::kLookahead, in.end()};
}

TEST(PeakLimiter, NothingPassesTheCeilingAndNoStretchIsCutFlat) {
  auto sine = [](float amplitude, std::size_t from, std::size_t length) {
    std::vector<float> s(from + length, 0.0f);
    for (std::size_t i = 0; i < length; ++i)
      s[from + i] =
          amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16000));
    return s;
  };
  std::vector<float> spike(400, 0.1f);
  spike[160] = -4.0f;  // at a frame's first sample
  const struct {
    const char* name;
    std::vector<float> in;
  } cases[] = {{"a spike", spike},
               {"a loud tone from a frame's last sample", sine(3.0f, 319, 800)},
               {"a louder one from a frame's start", sine(8.0f, 320, 3200)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = limited(c.in);
    ASSERT_EQ(out.size(), c.in.size());
    std::size_t flat = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_LE(std::fabs(out[i]), kCeiling * 1.0001f) << "at " << i;
      // Three equal samples in a row above 0.25 betray hard clipping; the half-ceiling threshold
      // keeps the spike case's constant 0.1 from counting.
      if (i >= 2 && std::fabs(out[i]) > kCeiling / 2 && out[i] == out[i - 1] && out[i] == out[i - 2]) ++flat;
      // Gain may shrink a sample but never flip it, and a misaligned output would fail here at the
      // sine's zero crossings.
      EXPECT_EQ(std::signbit(out[i]), std::signbit(c.in[i])) << "at " << i;
    }
    EXPECT_EQ(flat, 0u);
  }
}

TEST(PeakLimiter, AQuietSignalComesOutAsItWentIn) {
  std::vector<float> in(1000);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  const auto out = limited(in);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(out[i], in[i]) << "at " << i;
}

}  // namespace
}  // namespace ostrel::audio
