// Transcodes of finished recordings and upload preparation against Debian's ffmpeg, a
// real store file and real folders.
#include "media_fixture.hpp"

#include "ostrel/media/state.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace ostrel::app::media_commands {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_tone;
using testing::MediaFixture;
using testing::probe_ms;
using testing::read_all;

// Temporary outputs of unfinished encodes in a recording folder.
std::vector<stdfs::path> part_files(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  // With the error code a folder that cannot be opened gives an empty list instead of an
  // exception, so the helper may be asked about a folder that was not made yet.
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(dir, ec))
    if (entry.path().filename().string().ends_with(".part.mp3")) out.push_back(entry.path());
  return out;
}

// True while the process runs; a zombie whose reaper never comes does not count.
bool running(pid_t pid) {
  // A process that has ended and been reaped has no stat file; the text is then empty, no
  // parenthesis is found and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name stands in parentheses and may hold spaces or parentheses itself, so the
  // search starts from the end. In "42 (ffmpeg) Z 1" the state letter is two characters after the
  // last ")", here Z.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

class Transcode : public MediaFixture {
 protected:
  // Debian's ffmpeg behind a script that notes "<pid> <arguments>" of every run in
  // `runs_`, made the user's ffmpeg, so that no other candidate is looked at.
  void use_noting_ffmpeg() {
    const auto wrapper = temp_.path / "bin" / "ffmpeg";
    stdfs::create_directories(wrapper.parent_path());
    // `exec` replaces the shell but keeps its pid, so the pid noted through `$$` is that of the
    // running ffmpeg. The test that kills the helper depends on this to see whether ffmpeg has
    // ended.
    std::ofstream(wrapper) << "#!/bin/sh\necho \"$$ $*\" >> '" << runs_.string() << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
    stdfs::permissions(wrapper, stdfs::perms::owner_all);
    ASSERT_TRUE(env_.store->set_setting("media.ffmpeg-path", std::optional<std::string>(wrapper.string())));
    env_.system = {};
  }
  // The runs whose arguments hold `what`, as their pids.
  std::vector<pid_t> runs_with(const std::string& what) const {
    // A log that was never written cannot be opened, which reads as no runs at all.
    std::vector<pid_t> pids;
    std::ifstream in(runs_);
    for (std::string line; std::getline(in, line);)
      if (line.find(what) != std::string::npos) pids.push_back(std::stoi(line));
    return pids;
  }
  // The wrapper's first run creates this file; as long as it does not exist, no ffmpeg was started
  // through the wrapper.
  stdfs::path runs_ = temp_.path / "ffmpeg-runs.log";
};

TEST_F(Transcode, FinishedRecordingBecomesUploadMp3AndLosesItsWav) {
  make_tone(folder("r1") / "mixed.wav", 5);
  make_tone(folder("r1") / "mic.wav", 5);
  add_ready("r1", folder("r1") / "mixed.wav");

  transcode_one(env_, "r1");

  const auto upload = folder("r1") / "upload.mp3";
  auto stored = row("r1");
  EXPECT_EQ(stored.mixed_path, upload.string());
  // The row has to carry the size of the new mp3, not that of the WAV it replaced.
  EXPECT_EQ(stored.size_bytes, stdfs::file_size(upload));
  // MP3 is stored in whole frames, so the duration is compared with 100 ms of tolerance instead of
  // exactly.
  EXPECT_NEAR(static_cast<double>(probe_ms(upload)), 5000.0, 100.0);
  EXPECT_FALSE(stdfs::exists(folder("r1") / "mixed.wav"));
  EXPECT_TRUE(stdfs::exists(folder("r1") / "mic.wav")) << "only the mixed file goes";
  EXPECT_TRUE(part_files(folder("r1")).empty());
  EXPECT_EQ(events_.of(kUpdatedEvent), std::vector<json::Value>{json::Value("r1")});

  EXPECT_EQ(run_transcode(env_, "r1"), false) << "an upload.mp3 mixed file is done";
}

TEST_F(Transcode, NothingToDoWritesAndEmitsNothing) {
  make_tone(folder("live") / "mixed.wav", 1);
  add_ready("none", std::nullopt);
  add_ready("gone", folder("gone") / "mixed.wav");
  // This folder serves two rows: "done" already names the mp3, while "live" still names the WAV
  // beside it. "live" is run without ffmpeg and must stay on its WAV even though an mp3 made after
  // it is there.
  make_tone(folder("live") / "upload.mp3", 1);
  add_ready("done", folder("live") / "upload.mp3");
  add_ready("live", folder("live") / "mixed.wav");
  struct Case {
    std::string id;
    bool with_ffmpeg;
  } cases[] = {{"none", true}, {"gone", true}, {"done", true}, {"no-such-id", true}, {"live", false}};
  for (const auto& c : cases) {
    // The unknown id has no row to read, so there is no earlier path to compare with afterwards.
    auto before = c.id == "no-such-id" ? std::nullopt : std::optional(row(c.id).mixed_path);
    auto done = run_transcode(c.with_ffmpeg ? env_ : without_ffmpeg(), c.id);
    // Having nothing to convert is a success that holds false, not an error. This goes for a
    // missing path, a missing file, a finished mp3, an unknown id and an absent ffmpeg.
    ASSERT_TRUE(done) << c.id << ": " << done.error().message;
    EXPECT_FALSE(*done) << c.id;
    if (before) {
      EXPECT_EQ(row(c.id).mixed_path, *before) << c.id;
    }
  }
  EXPECT_TRUE(stdfs::exists(folder("live") / "mixed.wav"));
  EXPECT_TRUE(events_.of(kUpdatedEvent).empty());
}

TEST_F(Transcode, UpToDateUploadIsAdoptedWithoutEncodingAndAnOlderOneIsReplaced) {
  for (std::string id : {"fresh", "stale"}) {
    make_tone(folder(id) / "mixed.wav", 2);
    // Plain text stands in for the mp3: if it is still there after the sweep the file was reused,
    // and if it can be probed as audio the file was replaced.
    std::ofstream(folder(id) / "upload.mp3") << "made earlier";
    add_ready(id, folder(id) / "mixed.wav");
  }
  auto wav_time = stdfs::last_write_time(folder("stale") / "mixed.wav");
  // Both uploads were written after their WAVs, so the times are set by hand: "stale" becomes 10 s
  // older than its WAV, while "fresh" gets exactly the time of its WAV. Equal times therefore
  // count as up to date.
  stdfs::last_write_time(folder("stale") / "upload.mp3", wav_time - 10s);
  stdfs::last_write_time(folder("fresh") / "upload.mp3", stdfs::last_write_time(folder("fresh") / "mixed.wav"));

  transcode_pending(env_);

  EXPECT_EQ(read_all(folder("fresh") / "upload.mp3"), "made earlier") << "reused, not encoded again";
  EXPECT_NEAR(static_cast<double>(probe_ms(folder("stale") / "upload.mp3")), 2000.0, 100.0);
  for (std::string id : {"fresh", "stale"}) {
    EXPECT_EQ(row(id).mixed_path, (folder(id) / "upload.mp3").string()) << id;
    EXPECT_FALSE(stdfs::exists(folder(id) / "mixed.wav")) << id;
  }
  // Adopting an existing mp3 changes the row as much as encoding does, so both recordings send the
  // event.
  EXPECT_EQ(events_.of(kUpdatedEvent).size(), 2u);
}

TEST_F(Transcode, OnlyAWavInsideTheRecordingFolderIsDeleted) {
  // The upper-case name checks that a WAV is recognised whatever the case of its letters; this one
  // lies in its own folder and has to go.
  make_tone(folder("caps") / "MIXED.WAV", 1);
  add_ready("caps", folder("caps") / "MIXED.WAV");
  make_tone(temp_.path / "elsewhere" / "mixed.wav", 1);
  // The source of this recording lies elsewhere, so its own folder, which receives the mp3, is
  // made here.
  stdfs::create_directories(folder("outside"));
  add_ready("outside", temp_.path / "elsewhere" / "mixed.wav");
  // A source that is no WAV is converted as well but stays, even inside the recording folder.
  testing::make_media(folder("ogg") / "source.ogg", "sine=duration=1", {"-c:a", "libvorbis"});
  add_ready("ogg", folder("ogg") / "source.ogg");

  transcode_pending(env_);

  EXPECT_FALSE(stdfs::exists(folder("caps") / "MIXED.WAV"));
  EXPECT_TRUE(stdfs::exists(temp_.path / "elsewhere" / "mixed.wav"));
  EXPECT_TRUE(stdfs::exists(folder("ogg") / "source.ogg"));
  for (std::string id : {"caps", "outside", "ogg"})
    EXPECT_EQ(row(id).mixed_path, (folder(id) / "upload.mp3").string()) << id;
}

// Start-up with many converted recordings: the sweep starts no ffmpeg at all.
TEST_F(Transcode, SweepOverConvertedRecordingsStartsNoProcess) {
  use_noting_ffmpeg();
  for (int i = 0; i < 300; ++i) {
    const std::string id = "done-" + std::to_string(i);
    stdfs::create_directories(folder(id));
    // These three bytes are no playable audio. A row that already names its upload.mp3 is passed
    // over without a look at the content.
    std::ofstream(folder(id) / "upload.mp3") << "mp3";
    add_ready(id, folder(id) / "upload.mp3");
  }
  add_ready("gone", folder("gone") / "mixed.wav");
  add_ready("none", std::nullopt);

  transcode_pending(env_);

  // The absence of the log is the proof here; if it does exist, its text shows which runs were
  // started.
  EXPECT_FALSE(stdfs::exists(runs_)) << read_all(runs_);
  EXPECT_TRUE(events_.of(kUpdatedEvent).empty());

  // Without this counter-check the test would also pass if the wrapper were never used. One
  // recording that needs work must leave exactly one encode in the same log.
  make_tone(folder("fresh") / "mixed.wav", 1);
  add_ready("fresh", folder("fresh") / "mixed.wav");
  transcode_pending(env_);
  EXPECT_EQ(runs_with("libmp3lame").size(), 1u) << "the same sweep converts what needs it";
  EXPECT_EQ(events_.of(kUpdatedEvent), std::vector<json::Value>{json::Value("fresh")});
}

TEST_F(Transcode, SweepTakesOnlyReadyRecordings) {
  make_tone(folder("ready") / "mixed.wav", 1);
  add_ready("ready", folder("ready") / "mixed.wav");
  // All three recordings have a WAV that could be converted, so only their status can keep
  // "failed" and "busy" out of the sweep.
  make_tone(folder("failed") / "mixed.wav", 1);
  add_ready("failed", folder("failed") / "mixed.wav");
  ASSERT_TRUE(env_.store->set_status("failed", store::RecordingStatus::Failed, "broken"));
  make_tone(folder("busy") / "mixed.wav", 1);
  add_ready("busy", folder("busy") / "mixed.wav");
  ASSERT_TRUE(env_.store->set_status("busy", store::RecordingStatus::Finalizing, std::nullopt));

  transcode_pending(env_);

  EXPECT_EQ(events_.of(kUpdatedEvent), std::vector<json::Value>{json::Value("ready")});
  for (std::string id : {"failed", "busy"}) {
    EXPECT_TRUE(stdfs::exists(folder(id) / "mixed.wav")) << id;
    EXPECT_FALSE(stdfs::exists(folder(id) / "upload.mp3")) << id;
  }
}

TEST_F(Transcode, FailedEncodeLeavesWavAndStoreAndNoUploadFile) {
  stdfs::create_directories(folder("bad"));
  // The file exists but holds no audio, so the failure comes from the ffmpeg run and not from the
  // check for a missing source.
  std::ofstream(folder("bad") / "mixed.wav") << "not a wave file at all";
  add_ready("bad", folder("bad") / "mixed.wav");

  auto done = run_transcode(env_, "bad");

  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "media.run");
  // The row and the WAV are unchanged after the failure, so the recording can still be played and
  // converted later.
  EXPECT_EQ(row("bad").mixed_path, (folder("bad") / "mixed.wav").string());
  EXPECT_TRUE(stdfs::exists(folder("bad") / "mixed.wav"));
  EXPECT_FALSE(stdfs::exists(folder("bad") / "upload.mp3"));
  EXPECT_TRUE(part_files(folder("bad")).empty());
}

TEST_F(Transcode, TwoWritersOfOneRecordingEncodeOnce) {
  make_tone(folder("r1") / "mixed.wav", 20);
  // An ffmpeg that notes every encode before doing it.
  const auto log = temp_.path / "encodes.log";
  const auto wrapper = temp_.path / "bin" / "ffmpeg";
  stdfs::create_directories(wrapper.parent_path());
  // Only calls that name the mp3 encoder are logged, so other uses of ffmpeg do not disturb the
  // count.
  std::ofstream(wrapper) << "#!/bin/sh\ncase \"$*\" in *libmp3lame*) echo run >> '" << log.string()
                         << "';; esac\nexec /usr/bin/ffmpeg \"$@\"\n";
  stdfs::permissions(wrapper, stdfs::perms::owner_all);
  media::Ffmpeg ffmpeg(wrapper);
  const std::atomic<bool> cancel{false};

  std::vector<std::thread> writers;
  // The vector has its final size before the threads start. Each thread writes to its own element
  // through a reference, which a later growth of the vector would make invalid.
  std::vector<CommandResult<stdfs::path>> results(2);
  for (auto& result : results)
    writers.emplace_back(
        [&] { result = transcode_to_mp3(ffmpeg, folder("r1"), folder("r1") / "mixed.wav", cancel, {}); });
  for (auto& w : writers) w.join();

  // Both callers get a success, although the log below holds a single encode: the second one takes
  // the result of the first.
  for (const auto& result : results) ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_all(log), "run\n");
  EXPECT_NEAR(static_cast<double>(probe_ms(folder("r1") / "upload.mp3")), 20'000.0, 100.0);
}

// The helper process runs the start-up sweep on the data folder and is killed while
// ffmpeg writes: its ffmpeg ends with it, and the next sweep converts the recording
// once, without taking the partial output for a finished one.
TEST_F(Transcode, KilledDuringTranscodeLeavesNoFfmpegAndNoPartialUploadToAdopt) {
  const auto wav = folder("long") / "mixed.wav";
  // Fifteen minutes of noise give the encoder enough work for the helper to be caught in the
  // middle of it.
  testing::make_media(wav, "anoisesrc=sample_rate=16000:duration=900", {"-ac", "1"});
  add_ready("long", wav);
  // The wrapper is entered in the store before the fork, so the helper, which works on the same
  // data folder, uses it too and its encode is logged.
  use_noting_ffmpeg();

  // The arguments are built before the fork, so the child has nothing left to do but execv and
  // _exit. execv needs a null pointer at the end, and `raw` points into `argv`, which must not
  // change any more.
  std::vector<std::string> argv = {OSTREL_MEDIA_CRASH_HELPER, data_.string()};
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // If execv returns, it has failed; _exit then ends the child at once, without running the test
  // program's exit handlers or going on with the test.
  if (pid == 0) {
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  // A partial file with content shows that ffmpeg has really begun to write. The size is read with
  // an error code because the file may vanish between the listing and the query.
  auto writing = [&] {
    std::error_code ec;
    for (const auto& part : part_files(folder("long")))
      if (stdfs::file_size(part, ec) > 0 && !ec) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline && !writing()) std::this_thread::sleep_for(10ms);
  ::kill(pid, SIGKILL);
  // Waiting reaps the helper, so it is certainly gone before the folder and the store are looked
  // at.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // SIGKILL leaves the helper no chance to clean up, so its partial file has to be there still. If
  // it is not, the kill came too early or too late for the test to mean anything.
  ASSERT_FALSE(part_files(folder("long")).empty()) << "the helper never started writing";
  EXPECT_FALSE(stdfs::exists(folder("long") / "upload.mp3"));
  EXPECT_EQ(row("long").mixed_path, wav.string());
  const auto orphaned = runs_with("libmp3lame");
  ASSERT_EQ(orphaned.size(), 1u);
  // The end of ffmpeg is not immediate, so it gets up to 250 rounds of 20 ms, which is 5 s.
  for (int i = 0; i < 250 && running(orphaned[0]); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(orphaned[0])) << "ffmpeg outlived the process that started it";

  transcode_pending(env_);
  // The log still holds the killed run, so one more encode makes two.
  EXPECT_EQ(runs_with("libmp3lame").size(), 2u) << "converted once more, by this sweep only";

  EXPECT_EQ(row("long").mixed_path, (folder("long") / "upload.mp3").string());
  // The full 900 s show that the mp3 comes from a complete run and not from the partial file.
  EXPECT_NEAR(static_cast<double>(probe_ms(folder("long") / "upload.mp3")), 900'000.0, 500.0);
  EXPECT_FALSE(stdfs::exists(wav));
  // The partial file of the killed run is gone as well, not only that of the new one.
  EXPECT_TRUE(part_files(folder("long")).empty());
}

// These tests call `prepare`, which takes a row and describes the file to upload. Unlike the
// transcodes above it leaves the row and the WAV as they are.
class Prepare : public MediaFixture {};

TEST_F(Prepare, WavIsCompressedWithThrottledProgressAndLeftForTheSweep) {
  make_tone(folder("r1") / "mixed.wav", 60);
  add_ready("r1", folder("r1") / "mixed.wav", " 周会: A/B ");
  const std::atomic<bool> cancel{false};

  const auto started = std::chrono::steady_clock::now();
  auto prepared = prepare(env_, row("r1"), kDefaultMaxBytes, cancel);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(prepared) << prepared.error().message;
  // The name comes from the title: the outer blanks go, and ":" and "/" become "_", so " 周会: A/B "
  // gives "周会_ A_B.mp3". The texts are compared, so the order of the members counts too.
  EXPECT_EQ(prepared->to_json().dump(), json::Value({{"path", (folder("r1") / "upload.mp3").string()},
                                                     {"name", "周会_ A_B.mp3"},
                                                     {"mime", "audio/mpeg"},
                                                     {"sizeBytes", stdfs::file_size(folder("r1") / "upload.mp3")},
                                                     {"compressed", true}})
                                            .dump());
  auto progress = events_.of(media::kProgressEvent);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().dump(), R"({"taskId":"r1","phase":"compress","ratio":1.0})");
  // Reports may come at most every 100 ms, with two more allowed for the start and the end. A run
  // of 1 s may thus send up to 12.
  EXPECT_LE(progress.size(), static_cast<std::size_t>(elapsed / 100ms) + 2);
  EXPECT_EQ(row("r1").mixed_path, (folder("r1") / "mixed.wav").string()) << "preparation writes no row";
  EXPECT_TRUE(stdfs::exists(folder("r1") / "mixed.wav"));

  // The row still names the WAV, but its upload.mp3 is up to date by now. The answer says
  // compressed again, although the unchanged number of progress events shows that nothing was
  // encoded.
  auto again = prepare(env_, row("r1"), kDefaultMaxBytes, cancel);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->compressed);
  EXPECT_EQ(events_.of(media::kProgressEvent).size(), progress.size()) << "reused without a run";
}

TEST_F(Prepare, LimitsAndMissingFiles) {
  make_tone(folder("mp3") / "upload.mp3", 3);
  add_ready("mp3", folder("mp3") / "upload.mp3");
  // The exact size is the boundary: a limit equal to it is accepted, one byte less is refused. An
  // mp3 is also accepted without ffmpeg, as it needs no conversion.
  const auto size = stdfs::file_size(folder("mp3") / "upload.mp3");
  make_tone(folder("wav") / "mixed.wav", 3);
  add_ready("wav", folder("wav") / "mixed.wav");
  add_ready("gone", folder("gone") / "mixed.wav");
  add_ready("none", std::nullopt);
  struct Case {
    std::string id;
    std::uint64_t limit;
    bool with_ffmpeg;
    std::string code;  // empty: accepted
    std::string message{};
  } cases[] = {
      {"mp3", size, true, ""},
      {"mp3", size, false, ""},
      {"mp3", size - 1, true, "upload.too_large", "文件超过上传上限(" + std::to_string(size - 1) + " 字节),请缩短录音"},
      {"mp3", 0, true, "upload.too_large", "文件超过上传上限(0 字节),请缩短录音"},
      {"wav", 1, true, "upload.too_large", "文件超过上传上限(1 字节),请缩短录音"},
      {"wav", kDefaultMaxBytes, false, "media.ffmpeg_required", "需要 ffmpeg 才能转成 mp3 后上传"},
      {"gone", kDefaultMaxBytes, true, "upload.file_missing", "录音文件已不存在"},
      {"none", kDefaultMaxBytes, true, "upload.not_ready", "录音还没有可上传的文件"},
  };
  const std::atomic<bool> cancel{false};
  for (const auto& c : cases) {
    // The WAV is looked at around every case, so a refusal that deleted it would be noticed at the
    // case that did it.
    auto wav_before = stdfs::exists(folder("wav") / "mixed.wav");
    auto prepared = prepare(c.with_ffmpeg ? env_ : without_ffmpeg(), row(c.id), c.limit, cancel);
    if (c.code.empty()) {
      ASSERT_TRUE(prepared) << c.id << ": " << prepared.error().message;
      EXPECT_FALSE(prepared->compressed);
      EXPECT_EQ(prepared->size_bytes, size);
    } else {
      ASSERT_FALSE(prepared) << c.id << " " << c.limit;
      EXPECT_EQ(prepared.error().code, c.code) << c.id;
      EXPECT_EQ(prepared.error().message, c.message) << c.id;
    }
    EXPECT_EQ(stdfs::exists(folder("wav") / "mixed.wav"), wav_before) << "nothing is deleted";
  }
  EXPECT_EQ(row("wav").mixed_path, (folder("wav") / "mixed.wav").string());
}

TEST_F(Prepare, ARowReadBeforeTheBackgroundConversionFinishedTakesItsMp3) {
  make_tone(folder("r1") / "mixed.wav", 3);
  add_ready("r1", folder("r1") / "mixed.wav");
  // This copy keeps naming the WAV after the conversion has changed the stored row, as happens to
  // a caller that read the row a moment too early.
  const auto read_before = row("r1");
  ASSERT_TRUE(run_transcode(env_, "r1"));
  // A run with nothing to do succeeds too, so only the missing WAV shows that the conversion took
  // place.
  ASSERT_FALSE(stdfs::exists(folder("r1") / "mixed.wav"));

  const std::atomic<bool> cancel{false};
  auto prepared = prepare(env_, read_before, kDefaultMaxBytes, cancel);
  ASSERT_TRUE(prepared) << prepared.error().code << ": " << prepared.error().message;
  EXPECT_EQ(prepared->path, (folder("r1") / "upload.mp3").string());
  // The mp3 was there already, so this call reports no compression of its own.
  EXPECT_FALSE(prepared->compressed);
}

TEST_F(Prepare, CancelledConversionFailsAndKeepsTheWav) {
  make_tone(folder("r1") / "mixed.wav", 5);
  add_ready("r1", folder("r1") / "mixed.wav");
  // The flag is set before the call, so the conversion must give up without leaving an mp3 or a
  // partial file.
  const std::atomic<bool> cancel{true};
  auto prepared = prepare(env_, row("r1"), kDefaultMaxBytes, cancel);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().code, "media.cancelled");
  EXPECT_TRUE(stdfs::exists(folder("r1") / "mixed.wav"));
  EXPECT_FALSE(stdfs::exists(folder("r1") / "upload.mp3"));
  EXPECT_TRUE(part_files(folder("r1")).empty());
}

TEST(SafeName, Cases) {
  // Blanks at the ends go first, the ideographic space U+3000 included, and an empty rest becomes
  // "recording". Tabs, line breaks and other control characters are replaced by "_" even at the
  // ends, not trimmed. The limit of 120 counts characters, not bytes: four Chinese characters
  // leave room for 116 more.
  struct Case {
    std::string title;
    std::string expected;
  } cases[] = {
      {"", "recording"},
      {"   ", "recording"},
      {"\u3000周会\u3000", "周会"},
      {"a/b:c", "a_b_c"},
      {"\"*<>?\\|", "_______"},
      {"\tplan\n", "_plan_"},
      {"x\u0085y", "x_y"},
      {std::string(200, 'k'), std::string(120, 'k')},
      {std::string(130, 'k') + "  ", std::string(120, 'k')},
      {"会议纪要" + std::string(130, 'x'), "会议纪要" + std::string(116, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.title), c.expected) << c.title;
}

}  // namespace
}  // namespace ostrel::app::media_commands
