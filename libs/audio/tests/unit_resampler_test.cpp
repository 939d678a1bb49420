#include "ostrel/audio/pipeline.hpp"
#include "ostrel/audio/resampler.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

namespace ostrel::audio {
namespace {

using testing::sine;
using testing::tone_amplitude;

TEST(FixedRatioResampler, ChunkSizesPerInputRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t in, out;
  };
  // 48 kHz: blocks of 3 in / 1 out, 90 per sub-chunk (86 would need a 43-point
  // transform); 44.1 kHz: one block of 441 / 160 per sub-chunk
  for (auto c : {Case{48000, 1080, 360}, Case{44100, 1764, 640}, Case{32000, 1024, 512}, Case{8000, 1024, 2048}}) {
    auto r = FixedRatioResampler::create(c.rate, 16000, 1024, 4);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->input_frames_next(), c.in) << c.rate;
    EXPECT_EQ(r->output_frames_next(), c.out) << c.rate;
  }
  EXPECT_FALSE(FixedRatioResampler::create(0, 16000, 1024, 4));
}

// The converter's input for the reference outputs: two tones and pseudo-random noise.
std::vector<float> reference_input(std::uint32_t rate, std::size_t n) {
  std::vector<float> out(n);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.2;
    double t = static_cast<double>(i) / rate;
    out[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                0.2 * std::sin(2 * std::numbers::pi * 3000 * t) + noise);
  }
  return out;
}

// data/resampler/<rate>.f32 holds what the converter gave for two chunks of that
// input before its transforms moved to FFTW: the output must stay the same.
TEST(FixedRatioResampler, OutputMatchesTheRecordedReference) {
  for (std::uint32_t rate : {48000u, 44100u, 32000u, 22050u, 8000u, 96000u}) {
    std::ifstream file(std::string(AUDIO_TEST_DATA) + "/resampler/" + std::to_string(rate) + ".f32", std::ios::binary);
    std::vector<float> expected;
    for (float v; file.read(reinterpret_cast<char*>(&v), sizeof v);) expected.push_back(v);
    auto r = FixedRatioResampler::create(rate, 16000, 1024, 4);
    ASSERT_TRUE(r);
    const std::size_t chunk = r->input_frames_next();
    ASSERT_EQ(expected.size(), 2 * r->output_frames_next()) << rate;
    auto input = reference_input(rate, 2 * chunk);
    std::vector<float> out(2 * r->output_frames_next());
    for (std::size_t c = 0; c < 2; ++c)
      ASSERT_TRUE(r->process(std::span(input).subspan(c * chunk, chunk),
                             std::span(out).subspan(c * r->output_frames_next(), r->output_frames_next())));
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-5) << rate << " sample " << i;
  }
}

// Converters of one rate share their transform plans; they must not share state.
TEST(FixedRatioResampler, ConvertersOnSeveralThreadsAgree) {
  auto input = reference_input(44100, 1764 * 8);
  auto convert = [&] {
    auto r = FixedRatioResampler::create(44100, 16000, 1024, 4);
    std::vector<float> out(r->output_frames_next()), all;
    for (std::size_t at = 0; at < input.size(); at += r->input_frames_next()) {
      (void)r->process(std::span(input).subspan(at, r->input_frames_next()), out);
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  };
  auto alone = convert();
  std::vector<std::vector<float>> results(4);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = convert(); });
  }
  for (const auto& result : results) EXPECT_EQ(result, alone);
}

// Sub-chunks are transformed two at a time; whether a sub-chunk is alone in its
// transform or shares it, and in which half, must not change what it gives.
TEST(FixedRatioResampler, SubChunksGiveTheSameSamplesHoweverTheyAreGrouped) {
  for (std::uint32_t rate : {48000u, 44100u, 8000u, 96000u}) {
    const auto convert = [&](std::size_t sub_chunks, const std::vector<float>& input) {
      auto r = FixedRatioResampler::create(rate, 16000, 256 * sub_chunks, sub_chunks);
      EXPECT_TRUE(r);
      std::vector<float> out(input.size() / r->input_frames_next() * r->output_frames_next());
      for (std::size_t at = 0, c = 0; at < input.size(); at += r->input_frames_next(), ++c)
        EXPECT_TRUE(r->process(std::span(input).subspan(at, r->input_frames_next()),
                               std::span(out).subspan(c * r->output_frames_next(), r->output_frames_next())));
      return out;
    };
    const std::size_t sub_chunk = FixedRatioResampler::create(rate, 16000, 256, 1)->input_frames_next();
    const auto input = reference_input(rate, 12 * sub_chunk);
    const auto alone = convert(1, input);
    for (std::size_t sub_chunks : {2u, 3u, 4u}) {
      const auto grouped = convert(sub_chunks, input);
      ASSERT_EQ(grouped.size(), alone.size()) << rate << " in groups of " << sub_chunks;
      for (std::size_t i = 0; i < alone.size(); ++i)
        ASSERT_NEAR(grouped[i], alone[i], 1e-6) << rate << " in groups of " << sub_chunks << ", sample " << i;
    }
  }
}

TEST(StreamResampler, OutputCountsFollowWholeChunks) {
  for (auto [rate, chunk_in, chunk_out] : {std::tuple{48000u, 1080u, 360u}, {44100u, 1764u, 640u}}) {
    auto r = StreamResampler::create(rate);
    ASSERT_TRUE(r);
    std::vector<float> out;
    r->process(std::vector<float>(chunk_in - 1, 0.0f), out);
    EXPECT_EQ(out.size(), 0u);
    r->process(std::vector<float>(1, 0.0f), out);
    EXPECT_EQ(out.size(), chunk_out);
    r->process(std::vector<float>(chunk_in * 3 + 5, 0.0f), out);
    EXPECT_EQ(out.size(), 4 * chunk_out);
  }
}

// Device buffers of any size, gathered by the converter itself, give bit for bit what
// whole chunks handed over at once give.
TEST(StreamResampler, PiecesGiveTheSameSamplesAsWholeChunks) {
  for (std::uint32_t rate : {48000u, 44100u, 32000u, 22050u, 96000u, 37800u}) {
    auto whole = FixedRatioResampler::create(rate, 16000, StreamResampler::kChunk, StreamResampler::kSubChunks);
    ASSERT_TRUE(whole);
    const std::size_t chunk = whole->input_frames_next();
    const auto input = reference_input(rate, 5 * chunk + 17);
    std::vector<float> expected(5 * whole->output_frames_next());
    for (std::size_t c = 0; c < 5; ++c)
      ASSERT_TRUE(
          whole->process(std::span(input).subspan(c * chunk, chunk),
                         std::span(expected).subspan(c * whole->output_frames_next(), whole->output_frames_next())));
    // 20 ms buffers at 44.1 and 48 kHz, single samples, one short of and one past a
    // chunk, several chunks at once, and an irregular mix.
    const std::vector<std::vector<std::size_t>> patterns{
        {882}, {960}, {1}, {chunk - 1}, {chunk + 1}, {3 * chunk + 5}, {7, 1500, 3, 640, 2999, 1}};
    for (const auto& pattern : patterns) {
      auto r = StreamResampler::create(rate);
      ASSERT_TRUE(r);
      std::vector<float> out;
      for (std::size_t at = 0, i = 0; at < input.size(); ++i) {
        const std::size_t n = std::min(pattern[i % pattern.size()], input.size() - at);
        r->process(std::span(input).subspan(at, n), out);
        at += n;
      }
      ASSERT_EQ(out.size(), expected.size()) << rate << " pieces of " << pattern.front();
      EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0)
          << rate << " pieces of " << pattern.front();
    }
  }
}

TEST(FixedRatioResampler, WholeChunkRefusedOverAGatheredPiece) {
  auto r = FixedRatioResampler::create(48000, 16000, 1024, 4);
  ASSERT_TRUE(r);
  std::vector<float> piece(100, 0.1f), chunk(r->input_frames_next(), 0.1f), out(r->output_frames_next());
  EXPECT_EQ(r->take(piece), 100u);
  EXPECT_EQ(r->input_frames_missing(), r->input_frames_next() - 100);
  EXPECT_FALSE(r->process(chunk, out));
  EXPECT_FALSE(r->convert(out));
  EXPECT_EQ(r->take(chunk), r->input_frames_next() - 100);
  EXPECT_TRUE(r->convert(out));
  EXPECT_EQ(r->input_frames_missing(), r->input_frames_next());
}

// 37.8 kHz has no plans measured at build time: its transforms are estimated.
TEST(StreamResampler, KeepsPassBandAndRemovesStopBand) {
  for (std::uint32_t rate : {48000u, 44100u, 37800u}) {
    auto r = StreamResampler::create(rate);
    ASSERT_TRUE(r);
    std::vector<float> in_band, out_band;
    auto pass = sine(1000, 0.5, rate, rate * 2);
    auto stop = sine(11000, 0.5, rate, rate * 2);
    r->process(pass, in_band);
    auto r2 = StreamResampler::create(rate);
    r2->process(stop, out_band);
    // skip the filter's settling at the start
    std::span settled_pass(in_band.begin() + 2000, in_band.end());
    std::span settled_stop(out_band.begin() + 2000, out_band.end());
    EXPECT_NEAR(tone_amplitude(settled_pass, 1000, 16000), 0.5, 0.01) << rate;
    EXPECT_NEAR(testing::dominant_frequency(settled_pass, 16000, 900, 1100), 1000, 1.5) << rate;
    // 11 kHz would alias to 5 kHz at 16 kHz; it must be at least 50 dB down
    EXPECT_LT(testing::rms(settled_stop), 0.5 / std::sqrt(2.0) * 0.00316) << rate;
  }
}

TEST(Downmix, AveragesWholeGroupsAndKeepsTheRest) {
  std::vector<float> raw{0.2f, 0.4f, 1.0f, 0.0f, 0.6f};
  std::vector<float> mono;
  downmix_in_place(raw, 2, mono);
  ASSERT_EQ(mono.size(), 2u);
  EXPECT_FLOAT_EQ(mono[0], 0.3f);
  EXPECT_FLOAT_EQ(mono[1], 0.5f);
  ASSERT_EQ(raw.size(), 1u);
  raw.push_back(0.2f);
  downmix_in_place(raw, 2, mono);
  EXPECT_FLOAT_EQ(mono[2], 0.4f);
  EXPECT_TRUE(raw.empty());
}

}  // namespace
}  // namespace ostrel::audio
