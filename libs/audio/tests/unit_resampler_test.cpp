#include "ostrel/audio/pipeline.hpp"
#include "ostrel/audio/resampler.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <gtest/gtest.h>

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

TEST(StreamResampler, KeepsPassBandAndRemovesStopBand) {
  for (std::uint32_t rate : {48000u, 44100u}) {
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
