#include "ostrel/audio/mix.hpp"
#include "ostrel/audio/testing/signals.hpp"
#include "ostrel/audio/wav.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace ostrel::audio {

std::vector<float> speech_like(float peak);  // unit_processing_test.cpp

namespace {

namespace stdfs = std::filesystem;

class TrackFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("ostrel-wav-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root_);
    dir_ = root_ / "rec";
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(root_); }

  stdfs::path track(const std::string& name, const std::vector<float>& samples) const {
    auto path = dir_ / name;
    auto w = WavWriter::create(path);
    EXPECT_TRUE(w);
    EXPECT_TRUE(w->write(samples));
    EXPECT_TRUE(w->sync());
    return path;
  }
  static std::string bytes_of(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::uint32_t le32_at(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
  }

  stdfs::path root_, dir_;
};

TEST_F(TrackFiles, SamplesSaturateAndHeaderFollowsSync) {
  auto path = track("mic.wav", {1.5f, -1.5f, 0.5f, std::nanf("")});
  EXPECT_EQ(testing::read_pcm16_samples(path), (std::vector<std::int16_t>{32767, -32767, 16383, 0}));
  auto b = bytes_of(path);
  ASSERT_EQ(b.size(), 44u + 8u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(le32_at(b, 4), 36u + 8u);
  EXPECT_EQ(le32_at(b, 40), 8u);
  EXPECT_EQ(le32_at(b, 24), 16000u);

  auto again = WavWriter::create(path);  // never overwrites
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "audio.io");

  auto w = WavWriter::create(dir_ / "system.wav");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_silence(40'000));
  EXPECT_EQ(w->samples(), 40'000u);
  ASSERT_TRUE(w->sync());
  EXPECT_EQ(stdfs::file_size(dir_ / "system.wav"), 44u + 80'000u);
}

TEST_F(TrackFiles, RepairRebuildsTheHeaderFromTheLength) {
  struct Case {
    std::size_t length;
    std::uint64_t samples;
    std::size_t repaired_length;
  };
  for (auto c : {Case{45, 0, 44}, Case{43, 0, 44}, Case{44 + 2 * 100 + 1, 100, 44 + 200}, Case{0, 0, 44}}) {
    auto path = dir_ / ("t" + std::to_string(c.length) + ".wav");
    std::ofstream(path, std::ios::binary) << std::string(c.length, '\x01');
    auto samples = repair_header(path, root_);
    ASSERT_TRUE(samples) << samples.error().message();
    EXPECT_EQ(*samples, c.samples) << c.length;
    auto b = bytes_of(path);
    EXPECT_EQ(b.size(), c.repaired_length);
    EXPECT_EQ(le32_at(b, 40), c.samples * 2);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  }
  // a writer abandoned before its first sync still has the empty header; repair counts what is there
  {
    auto w = WavWriter::create(dir_ / "abandoned.wav");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(std::vector<float>(8000, 0.25f)));
  }
  EXPECT_EQ(le32_at(bytes_of(dir_ / "abandoned.wav"), 40), 0u);
  EXPECT_EQ(repair_header(dir_ / "abandoned.wav", root_).value(), 8000u);
}

TEST_F(TrackFiles, RepairRefusesPathsOutsideTheRootAndSymlinks) {
  auto outside = stdfs::temp_directory_path() / ("ostrel-outside-" + std::to_string(::getpid()) + ".wav");
  std::ofstream(outside) << std::string(100, 'x');
  stdfs::create_symlink(outside, dir_ / "link.wav");
  EXPECT_FALSE(repair_header(outside, root_));
  EXPECT_FALSE(repair_header(dir_ / "link.wav", root_));
  EXPECT_EQ(stdfs::file_size(outside), 100u);  // untouched
  stdfs::remove(outside);
}

TEST_F(TrackFiles, ReaderWalksChunksItDoesNotKnow) {
  // RIFF, a LIST chunk of odd size (padded), fmt, then data: a 79-byte header
  std::string b = "RIFF____WAVELIST";
  b += std::string("\x05\0\0\0", 4) + "abcde" + '\0';
  b += std::string("fmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 24);
  b += std::string("data\x04\0\0\0\x01\0\xff\xff", 12);
  std::ofstream(dir_ / "ff.wav", std::ios::binary) << b;
  auto r = WavReader::open(dir_ / "ff.wav");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->channels(), 1);
  EXPECT_EQ(r->sample_rate(), 16000u);
  EXPECT_EQ(r->declared_samples(), 2u);
  std::vector<std::int16_t> out(10);
  EXPECT_EQ(r->read(out).value(), 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(r->read(out).value(), 0u);

  std::ofstream(dir_ / "text.wav") << "not a wav";
  auto bad = mix::open(dir_ / "text.wav");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "audio.device");
  EXPECT_EQ(bad.error().detail.rfind("无法读取 " + (dir_ / "text.wav").string() + ":", 0), 0u);
}

TEST_F(TrackFiles, MixdownSumsLimitsPeaksAndKeepsTheLongerTail) {
  std::vector<float> a(32'000, 0.1f), b(30'000, 0.2f);
  a[5] = b[5] = 30'000.0f / 32767;
  a[6] = b[6] = -30'000.0f / 32767;
  auto mixed = mix::mixdown({track("mic.wav", a), track("system.wav", b)}, dir_ / "mixed.wav", root_);
  ASSERT_TRUE(mixed) << mixed.error().message();
  EXPECT_EQ(*mixed, 32'000u);
  auto s = testing::read_pcm16_samples(dir_ / "mixed.wav");
  ASSERT_EQ(s.size(), 32'000u);
  // the sum of the peaks is held below full scale, in place
  EXPECT_GT(s[5], 16'384);
  EXPECT_LE(s[5], to_pcm16(0.944f));
  EXPECT_LT(s[6], -16'384);
  EXPECT_GE(s[6], -to_pcm16(0.944f));
  // away from them the sum is left as it is, to the end of the longer track
  EXPECT_NEAR(s[20'000], 3276 + 6553, 1);
  EXPECT_NEAR(s[31'000], 3276, 1);
  EXPECT_NEAR(s[31'999], 3276, 1);
  EXPECT_FALSE(stdfs::exists(dir_ / "mixed.wav.part"));

  // an existing mixed file is never overwritten
  auto again = mix::mixdown({dir_ / "mic.wav", dir_ / "system.wav"}, dir_ / "mixed.wav", root_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "audio.io");
}

// Speech on both tracks at once, each peaking at -0.5 dBFS: the mix keeps below full
// scale with no stretch cut flat, and where the sum stays below that it is the sum.
TEST_F(TrackFiles, LoudSpeechOnBothTracksMixesWithoutClipping) {
  const float peak = std::pow(10.0f, -0.5f / 20);
  const auto mic = speech_like(peak);
  // the far end's voice as it reaches the meeting's output, and the microphone's own
  // voice over it 2.5 ms later, as the far end's words do in a room
  auto system = mic;
  std::rotate(system.begin(), system.begin() + 40, system.end());
  auto mixed = mix::mixdown({track("mic.wav", mic), track("system.wav", system)}, dir_ / "mixed.wav", root_);
  ASSERT_TRUE(mixed) << mixed.error().message();
  const auto s = testing::read_pcm16_samples(dir_ / "mixed.wav");
  ASSERT_EQ(s.size(), mic.size());
  std::size_t at_full_scale = 0, flat_tops = 0, equal_run = 0, exact = 0, quiet = 0;
  std::int32_t previous = 0, loudest = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) == 32767) ++at_full_scale;
    equal_run = s[i] == previous ? equal_run + 1 : 1;
    if (equal_run == 3 && std::abs(s[i]) > 16384) ++flat_tops;
    previous = s[i];
    loudest = std::max(loudest, std::abs(static_cast<std::int32_t>(s[i])));
    const std::int32_t sum = to_pcm16(mic[i]) + to_pcm16(system[i]);
    if (std::abs(sum) < 8192) {
      ++quiet;
      if (std::abs(s[i] - sum) <= 1) ++exact;
    }
  }
  EXPECT_EQ(at_full_scale, 0u);
  EXPECT_EQ(flat_tops, 0u);
  EXPECT_GT(loudest, 16'384) << "the voices are still loud";
  // only the gain's return after a peak touches the quiet stretches
  EXPECT_GT(static_cast<double>(exact), 0.9 * static_cast<double>(quiet));
}

TEST_F(TrackFiles, MixdownEdgeCases) {
  auto e1 = track("e1.wav", {});
  auto e2 = track("e2.wav", {});
  EXPECT_EQ(mix::mixdown({e1, e2}, dir_ / "empty.wav", root_).value(), 0u);
  EXPECT_EQ(stdfs::file_size(dir_ / "empty.wav"), 44u);

  auto none = mix::mixdown({}, dir_ / "none.wav", root_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "状态不允许该操作:没有可混音的分轨");

  // one track is copied byte for byte, replacing an existing output
  std::ofstream(dir_ / "one.wav") << "old";
  EXPECT_EQ(mix::mixdown({track("solo.wav", std::vector<float>(100, 0.5f))}, dir_ / "one.wav", root_).value(), 100u);
  EXPECT_EQ(bytes_of(dir_ / "one.wav"), bytes_of(dir_ / "solo.wav"));

  for (auto [rate, channels] : {std::pair{44100u, std::uint16_t{1}}, {16000u, std::uint16_t{2}}}) {
    ASSERT_TRUE(testing::write_wav_i16(dir_ / "odd.wav", rate, channels, std::vector<float>(200, 0.1f)));
    auto r = mix::mixdown({e1, dir_ / "odd.wav"}, dir_ / "odd-mix.wav", root_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "状态不允许该操作:分轨格式必须是 16kHz 单声道 16-bit");
    EXPECT_FALSE(stdfs::exists(dir_ / "odd-mix.wav"));
  }

  // a track that is a folder cannot be read: an error, and no shifted mix left behind
  stdfs::create_directories(dir_ / "folder.wav");
  EXPECT_FALSE(mix::mixdown({e1, dir_ / "folder.wav"}, dir_ / "bad.wav", root_));
  EXPECT_FALSE(stdfs::exists(dir_ / "bad.wav"));

  auto outside = mix::mixdown({e1, e2}, root_.parent_path() / "escaped.wav", root_);
  EXPECT_FALSE(outside);
}

// A disk that cannot take even the header (files limited below 44 bytes in a child):
// the mixdown fails and leaves neither the output nor its part behind.
TEST_F(TrackFiles, MixdownWhoseHeaderCannotBeWrittenLeavesNoPart) {
  auto a = track("a.wav", std::vector<float>(100, 0.1f));
  auto b = track("b.wav", std::vector<float>(100, 0.2f));
  auto mix_on_a_full_disk = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto r = mix::mixdown({a, b}, dir_ / "mixed.wav", root_);
    const bool clean = !r && r.error().code() == "audio.io" && !stdfs::exists(dir_ / "mixed.wav.part") &&
                       !stdfs::exists(dir_ / "mixed.wav");
    std::_Exit(clean ? 0 : 1);
  };
  EXPECT_EXIT(mix_on_a_full_disk(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ostrel::audio
