/*
 * Checks the ffmpeg runner against shell stubs: parsing of its output lines, progress ratios,
 * failure messages, cancellation, the deadline and the exact arguments. run() turns time lines on
 * standard output into ratios of the given duration and takes its failure text from standard
 * error. encode_mp3() first probes its input and then encodes, so a stub used for it has to answer
 * both calls.
 */
#include "fixture.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/media/ffmpeg.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel::media {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_stub;

TEST(FfmpegParse, OutTimeLines) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> ms;
  };
  // The value is in microseconds and is cut, not rounded, to milliseconds: 1500999 / 1000 gives
  // 1500. Surrounding spaces and a plus sign are accepted; a negative number, an exponent or an
  // empty value gives nothing, so such a line causes no progress report.
  for (const auto& c : std::vector<Case>{{"out_time_us=1500999", 1500},
                                         {"out_time_us= 42000 ", 42},
                                         {"out_time_us=+1000", 1},
                                         {"out_time_us=N/A", std::nullopt},
                                         {"out_time_us=-5", std::nullopt},
                                         {"out_time_us=", std::nullopt},
                                         {"out_time_us=1e3", std::nullopt},
                                         {"out_time_ms=1000", std::nullopt},
                                         {"progress=end", std::nullopt}})
    EXPECT_EQ(parse_out_time_ms(c.line), c.ms) << c.line;
}

TEST(FfmpegParse, DurationLines) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> ms;
  };
  // Hours, minutes and seconds are all required: 00:01:02.50 is 60 + 2.5 s, or 62,500 ms, while
  // 00:01 is refused. Negative seconds count as zero, so 00:01:-3.0 leaves the 60,000 ms of its
  // minute.
  for (const auto& c : std::vector<Case>{{"  Duration: 00:01:02.50, start: 0.000000, bitrate: 128 kb/s", 62'500},
                                         {"Duration: 01:00:00.00", 3'600'000},
                                         {"  Duration: N/A, bitrate: N/A", std::nullopt},
                                         {"  Duration: 00:01, start: 0", std::nullopt},
                                         {"  Duration: xx:01:02.5, start: 0", std::nullopt},
                                         {"  Duration: 00:01:-3.0", 60'000},
                                         {"  Stream #0:0: Audio: mp3", std::nullopt}})
    EXPECT_EQ(parse_duration_line(c.line), c.ms) << c.line;
}

TEST(FfmpegRun, ProgressRatiosOnTheCallingThreadThenOneAtTheEnd) {
  TempDir t;
  auto stub = write_stub(t.path / "ffmpeg",
                         R"(for v in 500000 N/A -5 1500999 9000000; do echo "out_time_us=$v"; sleep 0.3; done)");
  std::atomic<bool> cancel{false};
  std::vector<float> ratios;
  auto caller = std::this_thread::get_id();
  RunControl control{.cancel = cancel, .on_progress = [&](float r) {
                       // Because the callback runs on the caller's thread, it can append to
                       // `ratios` without a lock.
                       EXPECT_EQ(std::this_thread::get_id(), caller);
                       ratios.push_back(r);
                     }};
  ASSERT_TRUE(Ffmpeg(stub).run({}, 2000, control));
  // Of 2000 ms, 500 gives 0.25 and 1500 gives 0.75; 9000 would be 4.5 and is capped at 1.0. "N/A"
  // and -5 are skipped, and the last 1.0 is the one sent on success.
  EXPECT_EQ(ratios, (std::vector<float>{0.25f, 0.75f, 1.0f, 1.0f}));

  ratios.clear();
  // Without a total no ratio can be worked out, so just the closing 1.0 arrives.
  ASSERT_TRUE(Ffmpeg(stub).run({}, std::nullopt, control));
  EXPECT_EQ(ratios, std::vector<float>{1.0f});
  ratios.clear();
  // A total of 0 must not be divided by: the three readable lines each give 1.0, and the closing
  // one makes four.
  ASSERT_TRUE(Ffmpeg(stub).run({}, 0, control));
  EXPECT_EQ(ratios, (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));
}

TEST(FfmpegRun, FailuresCarryTheLastFourLinesOfStandardError) {
  TempDir t;
  struct Case {
    std::string body, message;
  };
  // Six lines shrink to the last four, joined by " | ". In the last row the byte 0xFF is not valid
  // UTF-8 and becomes U+FFFD, and death by a signal is reported like a nonzero exit.
  for (const auto& c : std::vector<Case>{
           {"for i in 1 2 3 4 5 6; do echo \"line $i\" >&2; done; exit 1",
            "ffmpeg 执行失败:line 3 | line 4 | line 5 | line 6"},
           {"exit 1", "ffmpeg 执行失败:"},
           {"printf 'bad \\377 byte\\n' >&2; kill -TERM $$", "ffmpeg 执行失败:bad \xEF\xBF\xBD byte"},
       }) {
    auto stub = write_stub(t.path / "ffmpeg", c.body);
    std::atomic<bool> cancel{false};
    auto r = Ffmpeg(stub).run({}, std::nullopt, {.cancel = cancel});
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().code(), "media.run");
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(FfmpegRun, CancelAndDeadlineKillTheChild) {
  TempDir t;
  // `exec` replaces the shell with sleep, so killing the child stops the sleeper itself; otherwise
  // sleep could live on and hold the output pipes open.
  auto stub = write_stub(t.path / "ffmpeg", "echo out_time_us=1000; exec sleep 1000");
  std::atomic<bool> cancel{true};
  int calls = 0;
  // The flag is set before the start, so the run ends as cancelled and the callback is never
  // reached, although the stub prints a progress line.
  auto r = Ffmpeg(stub).run({}, 1000, {.cancel = cancel, .on_progress = [&](float) { ++calls; }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, MediaError::Kind::Cancelled);
  EXPECT_EQ(calls, 0);

  cancel = false;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  r = Ffmpeg(stub).run({}, 1000, {.cancel = cancel});
  // The join comes before the assertion: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, MediaError::Kind::Cancelled);

  cancel = false;
  // Running out of time is a run failure with its own text, which keeps it apart from a cancel by
  // the user.
  r = Ffmpeg(stub).run({}, 1000, {.cancel = cancel, .deadline = 300ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ffmpeg 执行失败:运行超时,已终止");
}

TEST(FfmpegRun, ArgumentsNameFilesAsAbsoluteFileUrls) {
  TempDir t;
  // Prints its arguments, and a duration when probed.
  auto stub =
      write_stub(t.path / "ffmpeg",
                 "for a in \"$@\"; do echo \"$a\" >> " + (t.path / "args").string() +
                     "; done; [ \"$#\" = 4 ] && echo '  Duration: 00:00:01.00, start: 0' >&2 && exit 1; exit 0");
  std::atomic<bool> cancel{false};
  // The stub knows the probe by its four arguments and answers with a duration and exit status 1,
  // as ffmpeg does when no output file is named. The encoding call has more arguments and exits
  // with 0.
  ASSERT_TRUE(Ffmpeg(stub).encode_mp3("-in.wav", t.path / "out.mp3", {.cancel = cancel}));
  auto args = *fs::read_file(t.path / "args");
  auto cwd = std::filesystem::current_path().string();
  // Both calls append to the same file, so the probe's arguments come first. The absolute "file:"
  // form keeps "-in.wav" from being read as an option.
  EXPECT_EQ(args, "-hide_banner\n-nostdin\n-i\nfile:" + cwd + "/-in.wav\n" +
                      "-y\n-nostdin\n-hide_banner\n-loglevel\nerror\n-nostats\n-progress\npipe:1\n-i\nfile:" + cwd +
                      "/-in.wav\n-vn\n-ac\n1\n-ar\n16000\n-c:a\nlibmp3lame\n-b:a\n32k\nfile:" +
                      (t.path / "out.mp3").string() + "\n");
  // The duration counts although the stub exits with 1, so the probe must not judge by the exit
  // status.
  EXPECT_EQ(Ffmpeg(stub).probe_duration_ms("x.wav"), 1000u);

  auto missing = Ffmpeg(t.path / "none").encode_mp3("a.wav", "b.mp3", {.cancel = cancel});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ffmpeg 执行失败:No such file or directory (os error 2)");
  auto silent = write_stub(t.path / "silent", "exit 0");
  // The reverse holds too: exit status 0 without a duration line is still a failed probe.
  EXPECT_EQ(Ffmpeg(silent).probe_duration_ms("x.wav").error().message(),
            "ffmpeg 执行失败:无法读取媒体时长(文件可能不是有效的音视频)");
}

}  // namespace
}  // namespace ostrel::media
