/*
 * Checks decode_to_wav on real audio files that sox and ffmpeg write once for the whole suite.
 * Each test decodes fixtures into its own temporary directory and reads the result back with
 * read_wav, to compare rate, channels, length, level or single samples. The failure tests first
 * put known text at the destination and then check that it is still there. The fixtures are shared
 * and must not be changed by a test, while the output path and the cancel flag belong to one test.
 */
#include "fixture.hpp"
#include "ostrel/audio/wav.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/media/decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;
using ostrel::testing::run_tool;

struct Decoded {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> samples;
  double rms() const {
    double sum = 0;
    // Scales samples to the range -1 to 1, so a sine at half scale gives 0.5 / sqrt(2), about
    // 0.354, whatever its length.
    for (auto s : samples) sum += (s / 32768.0) * (s / 32768.0);
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
  }
};

Decoded read_wav(const stdfs::path& p) {
  auto reader = audio::WavReader::open(p);
  // Throws instead of returning an error, which fails the running test without a check at each
  // call.
  if (!reader) throw std::runtime_error(reader.error());
  Decoded d{reader->sample_rate(), reader->channels(), {}};
  std::vector<std::int16_t> buf(4096);
  // Ends on a failed read as well as on a count of 0, so a damaged file gives fewer samples, not
  // an exception; the callers' checks on length have to notice it.
  while (auto n = reader->read(buf)) {
    if (*n == 0) break;
    d.samples.insert(d.samples.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return d;
}

// Fixtures made once for the suite with Debian's sox and ffmpeg: 3 s of a 440 Hz sine at
// half scale, 44.1 kHz stereo, in every format the decoder takes.
class DecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    auto p = [](const char* name) { return (dir_->path / name).string(); };
    run_tool("sox",
             {"-n", "-r", "44100", "-c", "2", "-b", "16", p("tone.wav"), "synth", "3", "sine", "440", "vol", "0.5"});
    // 1.2345 s at 16 kHz is 19752 samples or 1234.5 ms, a length that is not a whole number of
    // milliseconds, so the rounding of the result can be seen.
    run_tool("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", p("mono16k.wav"), "synth", "1.2345", "sine", "300"});
    auto encode = [&](const char* out, std::vector<std::string> codec) {
      std::vector<std::string> args{"-nostdin", "-loglevel", "error", "-y", "-i", p("tone.wav")};
      args.insert(args.end(), codec.begin(), codec.end());
      args.push_back(p(out));
      run_tool("ffmpeg", args);
    };
    encode("tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    // Containers that do not state the length at the start: progress follows the bytes read.
    encode("bare.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"});
    encode("tone.aac", {"-c:a", "aac", "-f", "adts"});
    // The shell pipe matters: ffmpeg cannot seek back in it to write the total length into the
    // FLAC header, as it does for a plain file.
    run_tool("sh", {"-c", "ffmpeg -nostdin -loglevel error -i '" + p("tone.wav") + "' -c:a flac -f flac pipe:1 > '" +
                              p("piped.flac") + "'"});
    encode("tone.m4a", {"-c:a", "aac", "-b:a", "128k"});
    encode("tone.flac", {"-c:a", "flac"});
    encode("tone.ogg", {"-c:a", "libvorbis"});
    encode("tone.opus", {"-c:a", "libopus"});
    encode("ffmpeg.wav", {"-c:a", "pcm_s16le"});                    // carries a LIST chunk
    // The sine peaks at 0.5, so four times the volume reaches 2.0, which only a float format can
    // hold.
    encode("float.wav", {"-af", "volume=4", "-c:a", "pcm_f32le"});  // beyond full scale
    // No two stretches alike: a frame decoded out of its place would show.
    run_tool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", p("sweep.wav"), "synth", "20", "sine", "100-7000",
                     "vol", "0.5"});
    // The sweep ends at 7 kHz, below the 8 kHz that a 16 kHz output can carry, so none of it is
    // lost to the lower rate.
    run_tool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", p("sweep.wav"), "-c:a", "flac", p("sweep.flac")});
    run_tool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                        "-i", p("tone.wav"), "-t", "3", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", p("video.mp4")});
    // Has a video track only, for the case of a readable container without sound.
    run_tool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                        "-t", "2", "-c:v", "mpeg4", p("silent.mp4")});
    auto cut = [&](const char* from, const char* to) {
      // Keeps the first half of the bytes. MP3 frames can be decoded one after another up to the
      // cut, but ffmpeg writes the index of an M4A file at its end by default, so that half cannot
      // be read.
      auto bytes = *fs::read_file(p(from));
      std::ofstream(p(to), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    };
    cut("tone.mp3", "cut.mp3");
    cut("tone.m4a", "cut.m4a");
    std::ofstream(p("notes.mp3")) << "these are meeting notes, not audio\n";
    // Without an extension the format can only be told from the content.
    stdfs::copy_file(p("tone.flac"), p("no_extension"));
  }
  static void TearDownTestSuite() { delete dir_; }

  static stdfs::path fixture(const std::string& name) { return dir_->path / name; }
  MediaResult<std::uint64_t> decode(const std::string& name, const std::function<void(float)>& progress = {}) {
    return decode_to_wav(fixture(name), out, cancel, progress);
  }

  static testing::TempDir* dir_;
  testing::TempDir t;
  // Built from t, so t has to stay declared before it.
  stdfs::path out = t.path / "audio.wav";
  std::atomic<bool> cancel{false};
};
testing::TempDir* DecodeTest::dir_ = nullptr;

TEST_F(DecodeTest, EveryFormatGivesSixteenKilohertzMonoOfTheRightLengthAndLevel) {
  struct Case {
    std::string file;
    double extra_ms;  // lossy codecs keep their encoder delay and padding
  };
  for (const auto& c : std::vector<Case>{{"tone.wav", 0},
                                         {"ffmpeg.wav", 0},
                                         {"tone.flac", 0},
                                         {"no_extension", 0},
                                         {"tone.mp3", 60},
                                         {"bare.mp3", 60},
                                         {"tone.aac", 60},
                                         {"piped.flac", 0},
                                         {"tone.m4a", 60},
                                         {"tone.ogg", 20},
                                         {"video.mp4", 60}}) {
    // Filled by the progress callback during the decode and checked once the call has returned.
    std::vector<float> ratios;
    auto ms = decode(c.file, [&](float r) { ratios.push_back(r); });
    ASSERT_TRUE(ms) << c.file << ": " << ms.error().message();
    auto wav = read_wav(out);
    EXPECT_EQ(wav.rate, 16000u) << c.file;
    EXPECT_EQ(wav.channels, 1u) << c.file;
    // The returned length is that of the samples written, rounded down: 48000 samples give 3000
    // ms.
    EXPECT_EQ(*ms, wav.samples.size() * 1000 / 16000) << c.file;
    EXPECT_GE(static_cast<double>(*ms), 3000.0 - 20) << c.file;
    // Allows 20 ms either way, plus the codec's own padding: up to 3080 ms for tone.mp3, 3020 ms
    // for tone.flac.
    EXPECT_LE(static_cast<double>(*ms), 3000.0 + 20 + c.extra_ms) << c.file;
    EXPECT_NEAR(wav.rms(), 0.5 / std::sqrt(2.0), 0.03) << c.file;
    ASSERT_FALSE(ratios.empty());
    // greater_equal finds a neighbour that is equal or smaller, so finding none proves that the
    // values strictly rise. Together with the last value being 1, no earlier one can be 1.
    EXPECT_TRUE(std::adjacent_find(ratios.begin(), ratios.end(), std::greater_equal<float>()) == ratios.end())
        << c.file << ": progress only moves forward, and only the end reports 1";
    EXPECT_EQ(ratios.back(), 1.0f);
    // Progress moves while the file is read, not only at its end.
    EXPECT_GE(std::count_if(ratios.begin(), ratios.end(), [](float r) { return r > 0.0f && r < 0.9f; }), 10) << c.file;
    // The temporary file beside the destination must be gone after success too.
    EXPECT_FALSE(stdfs::exists(t.path / "audio.wav.part"));
  }
}

TEST_F(DecodeTest, SixteenKilohertzMonoIsCopiedSampleForSample) {
  ASSERT_TRUE(decode("mono16k.wav"));
  auto in = read_wav(fixture("mono16k.wav"));
  auto got = read_wav(out);
  ASSERT_EQ(got.samples.size(), in.samples.size());
  // The samples pass through float, are scaled by 32767 and cut toward zero, so the copy is not
  // bit for bit: 16384 becomes 16383.5 and is stored as 16383.
  for (std::size_t i = 0; i < in.samples.size(); ++i)
    ASSERT_EQ(got.samples[i], static_cast<std::int16_t>(in.samples[i] / 32768.0f * 32767.0f)) << i;
  EXPECT_EQ(*decode("mono16k.wav"), in.samples.size() * 1000 / 16000);

  ASSERT_TRUE(decode("float.wav"));
  auto clipped = read_wav(out);
  // Values beyond full scale must stop at the limit and not wrap around to the other sign. The
  // scale of 32767 makes the lowest value -32767, not -32768.
  EXPECT_EQ(*std::max_element(clipped.samples.begin(), clipped.samples.end()), 32767);
  EXPECT_EQ(*std::min_element(clipped.samples.begin(), clipped.samples.end()), -32767);
}

TEST_F(DecodeTest, ALosslessFileDecodesToExactlyWhatItsSourceDoes) {
  ASSERT_TRUE(decode("sweep.wav"));
  const auto from_wav = read_wav(out);
  ASSERT_TRUE(decode("sweep.flac"));
  const auto from_flac = read_wav(out);
  // Compared first so that a lost or doubled frame shows up as a difference in length, not just as
  // unequal samples.
  ASSERT_EQ(from_flac.samples.size(), from_wav.samples.size());
  EXPECT_TRUE(from_flac.samples == from_wav.samples);
}

TEST_F(DecodeTest, UndecodableInputFailsAndLeavesTheDestinationAlone) {
  struct Case {
    std::string file, code, message;
  };
  // The codes set apart content that cannot be decoded from a file that cannot be read. Where the
  // message ends at the colon, only its start is compared and the decoder's own detail is left
  // open.
  for (const auto& c : std::vector<Case>{
           {"silent.mp4", "media.decode_failed", "无法解码音频:文件里没有可解码的音轨"},
           {"tone.opus", "media.decode_failed", "无法解码音频:不支持的编码:opus"},
           {"notes.mp3", "media.decode_failed", "无法解码音频:"},
           {"cut.m4a", "media.decode_failed", "无法解码音频:"},
           {"missing.wav", "media.io", "文件读写失败:No such file or directory (os error 2)"},
       }) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // decode begins.
    std::ofstream(out) << "previous";
    auto r = decode(c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().code(), c.code) << c.file << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.file << ": " << r.error().message();
    EXPECT_EQ(*fs::read_file(out), "previous") << c.file;
    EXPECT_FALSE(stdfs::exists(t.path / "audio.wav.part")) << c.file;
  }
}

TEST_F(DecodeTest, TruncatedStreamDecodesWhatIsThere) {
  auto ms = decode("cut.mp3");
  ASSERT_TRUE(ms) << ms.error().message();
  // Half the bytes at a constant bit rate are about half of the 3 s; the margin covers headers and
  // the frame that was cut.
  EXPECT_NEAR(static_cast<double>(*ms), 1500.0, 150.0);
}

TEST_F(DecodeTest, CancelLeavesNoTemporaryFile) {
  for (bool before : {true, false}) {
    std::ofstream(out) << "previous";
    // The first round starts with the flag already set. The second clears it again, and the first
    // progress report sets it in the middle of the decode.
    cancel = before;
    auto r = decode("tone.wav", [&](float) { cancel = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "media.cancelled");
    EXPECT_EQ(*fs::read_file(out), "previous");
    EXPECT_FALSE(stdfs::exists(t.path / "audio.wav.part"));
  }
}

// A stream may change its rate midway (here a chained Ogg Vorbis stream, 16 kHz then
// 48 kHz, as two files joined): each part keeps its own speed and the output goes on
// without a gap.
TEST_F(DecodeTest, StreamThatChangesItsRateKeepsTheLengthOfEachPart) {
  auto part = [&](const std::string& name, int rate, int frequency) {
    run_tool("ffmpeg",
             {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) + ":duration=3",
              "-c:a", "libvorbis", (t.path / name).string()});
    return *fs::read_file(t.path / name);
  };
  // Joining the bytes is enough, because Ogg allows complete streams to follow one another in a
  // file.
  const std::string joined = part("low.ogg", 16000, 440) + part("high.ogg", 48000, 1000);
  std::ofstream(t.path / "joined.ogg", std::ios::binary) << joined;
  auto length_of = [&](const std::string& name) {
    auto ms = decode_to_wav(t.path / name, t.path / (name + ".wav"), cancel);
    EXPECT_TRUE(ms) << name << ": " << ms.error().message();
    return ms.value_or(0);
  };
  // The parts are measured by decoding them alone, so that codec padding counts on both sides of
  // the comparison.
  const double expected = static_cast<double>(length_of("low.ogg") + length_of("high.ogg"));
  EXPECT_NEAR(static_cast<double>(length_of("joined.ogg")), expected, 20.0);

  // The last second is the 1 kHz tone at its own speed: about 2000 sign changes a second.
  auto wav = read_wav(t.path / "joined.ogg.wav");
  // Keeps the unsigned subtraction below from wrapping, and makes sure that the last second lies
  // well inside the second part.
  ASSERT_GT(wav.samples.size(), 32000u);
  int crossings = 0;
  // Leaves out the last 800 samples, 50 ms, where the stream's end could disturb the tone. That
  // leaves about 15200 samples, in which 1 kHz changes sign about 1900 times; played at a third of
  // its speed it would be near 630.
  for (std::size_t i = wav.samples.size() - 16000; i + 1 < wav.samples.size() - 800; ++i)
    crossings += (wav.samples[i] < 0) != (wav.samples[i + 1] < 0);
  EXPECT_NEAR(crossings, 2000 * 15200 / 16000, 40);
}

// The decoder is a module of its own: without it, the answer is the decoder's own
// failure, which an import answers by falling back to ffmpeg.
TEST_F(DecodeTest, MissingModuleIsTheDecodersFailure) {
  std::ofstream(out) << "previous";
  // This overload takes the path of the decoder module first, which lets the test name one that
  // does not exist.
  auto r = decode_to_wav(t.path / "no-such-decoder.so", fixture("tone.wav"), out, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "media.decode_failed");
  EXPECT_TRUE(r.error().message().starts_with("无法解码音频:内置解码器无法加载:")) << r.error().message();
  EXPECT_EQ(*fs::read_file(out), "previous");
  // Shows that the failure above came from the path given and not from a build without the module.
  EXPECT_TRUE(stdfs::exists(decoder_module())) << "the build's module: " << decoder_module();
}

}  // namespace
}  // namespace ostrel::media
