/*
 * Takes the installed ffmpeg through a round trip: a generated sine tone is encoded to MP3, its
 * duration is probed, and the MP3 is decoded back to WAV. A text file posing as an MP3 then drives
 * the failure path. Both tests get their program from system_ffmpeg(), so they run a real ffmpeg
 * and not a stub script.
 */
#include "fixture.hpp"
#include "ostrel/media/ffmpeg.hpp"
#include "ostrel/media/locate.hpp"

#include <gtest/gtest.h>

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// With no settings path and no managed version, the system candidates are all that locate() has
// left. Throwing makes a machine without ffmpeg fail the test instead of passing it unnoticed.
stdfs::path system_ffmpeg() {
  auto found = locate(std::nullopt, "/nonexistent", std::nullopt);
  if (!found) throw std::runtime_error("Debian's ffmpeg is not installed");
  return found->path;
}

TEST(FfmpegRealRun, EncodeReportsRisingRatiosUpToOne) {
  TempDir t;
  // The space and the apostrophe show that the path reaches ffmpeg as one unaltered argument.
  auto wav = t.path / "in put's.wav";
  ostrel::testing::run_tool("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=48000:duration=30", "-ac", "2", wav.string()});
  Ffmpeg ffmpeg(system_ffmpeg());
  EXPECT_EQ(ffmpeg.probe_duration_ms(wav), 30'000u);
  std::atomic<bool> cancel{false};
  std::vector<float> ratios;
  auto out = t.path / "upload.mp3";
  auto r = ffmpeg.encode_mp3(wav, out, {.cancel = cancel, .on_progress = [&](float x) { ratios.push_back(x); }});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_GE(ratios.size(), 2u);
  EXPECT_TRUE(std::is_sorted(ratios.begin(), ratios.end()));
  EXPECT_EQ(ratios.back(), 1.0f);
  auto probed = ffmpeg.probe_duration_ms(out);
  ASSERT_TRUE(probed);
  // MP3 stores audio in whole frames with padding, so the length may differ slightly from 30 s.
  EXPECT_NEAR(static_cast<double>(*probed), 30'000.0, 100.0);

  auto extracted = t.path / "audio.wav";
  ASSERT_TRUE(ffmpeg.extract_audio(out, extracted, {.cancel = cancel}));
  // 30 x 16,000 x 2 bytes is 960,000, so the bound tolerates a slightly short decode but not a
  // truncated one.
  EXPECT_GT(stdfs::file_size(extracted), 900'000u);  // 30 s of 16 kHz 16-bit mono
}

TEST(FfmpegRealRun, FailingInputGivesTheTailOfStandardError) {
  TempDir t;
  std::ofstream(t.path / "notes.mp3") << "this is no audio at all";
  Ffmpeg ffmpeg(system_ffmpeg());
  std::atomic<bool> cancel{false};
  auto r = ffmpeg.encode_mp3(t.path / "notes.mp3", t.path / "out.mp3", {.cancel = cancel});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "media.run");
  EXPECT_NE(r.error().message().find("notes.mp3"), std::string::npos) << r.error().message();
  EXPECT_FALSE(ffmpeg.probe_duration_ms(t.path / "notes.mp3"));
}

}  // namespace
}  // namespace ostrel::media
