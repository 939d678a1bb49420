// Imports of files made here by ffmpeg, and the media commands through the dispatcher.
#include "media_commands.hpp"
#include "media_fixture.hpp"
#include "media_import.hpp"
#include "ostrel/media/state.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

namespace ostrel::app::media_commands {
namespace {

namespace stdfs = std::filesystem;
using testing::make_media;
using testing::make_tone;
using testing::MediaFixture;

// Calls the import and the folder adoption directly, without the dispatcher, on a recordings
// folder inside the fixture's data folder.
class Import : public MediaFixture {
 protected:
  stdfs::path recordings() const { return data_ / "recordings"; }
  // A folder that was never created counts as empty, since an import may fail before making it.
  // The existence test comes first because is_empty throws on a missing path.
  bool recordings_empty() const { return !stdfs::exists(recordings()) || stdfs::is_empty(recordings()); }
  // Stays false for the imports that are meant to run to their end; the cancellation test passes a
  // flag of its own.
  const std::atomic<bool> cancel_{false};
};

// One audio file with an upper-case extension, a space and Chinese characters in its name, and one
// video with sound. Both must end as the same kind of recording, with the title taken from the
// name without its extension.
TEST_F(Import, MediaFilesBecomeReadyImportRecordings) {
  make_tone(temp_.path / "周会 录音.MP3", 3);
  ostrel::testing::run_tool(
      "ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:duration=3", "-f", "lavfi",
                 "-i", "sine=duration=3", "-shortest", (temp_.path / "talk.mp4").string()});
  struct Case {
    std::string file;
    std::string title;
  } cases[] = {{"周会 录音.MP3", "周会 录音"}, {"talk.mp4", "talk"}};
  for (const auto& c : cases) {
    // Taken before the call, so it is a lower bound for the start time the import writes.
    const auto before = now_ms();
    auto imported = import_file(env_, recordings(), (temp_.path / c.file).string(), "user-1", cancel_);
    ASSERT_TRUE(imported) << c.file << ": " << imported.error().message;
    EXPECT_EQ(imported->mode, "import");
    EXPECT_EQ(imported->status, store::RecordingStatus::Ready);
    EXPECT_EQ(imported->title, c.title);
    // An import has one mixed file and no separate microphone or system tracks.
    EXPECT_TRUE(imported->tracks.empty());
    EXPECT_FALSE(imported->error);
    EXPECT_EQ(imported->dir, (recordings() / imported->id).string());
    // The stored file is audio.wav for both cases, whatever container the sound came in.
    EXPECT_EQ(imported->mixed_path, (recordings() / imported->id / "audio.wav").string());
    EXPECT_EQ(imported->size_bytes, stdfs::file_size(recordings() / imported->id / "audio.wav"));
    // Lossy encoders pad the sound at its ends, so the length is compared within 100 ms of the 3
    // seconds.
    EXPECT_NEAR(static_cast<double>(imported->duration_ms), 3000.0, 100.0) << c.file;
    EXPECT_GE(imported->started_at, before);
    EXPECT_LT(*imported->ended_at - imported->started_at, 2000) << "a moment apart, not the audio's length";
    // The row is looked up twice: as its owner, who finds it, and with no user, who must not.
    auto visible = env_.store->get_recording_for(imported->id, std::string("user-1"));
    ASSERT_TRUE(visible && *visible) << "owned by the user signed in at the start";
    EXPECT_FALSE(*env_.store->get_recording_for(imported->id, std::nullopt));
    auto progress = events_.of(media::kProgressEvent);
    ASSERT_FALSE(progress.empty());
    // The collector is not cleared between cases, so the last event is the one of the import just
    // made. Comparing the whole text also fixes the order of the keys and the ratio written as
    // 1.0.
    EXPECT_EQ(progress.back().dump(), R"({"taskId":")" + imported->id + R"(","phase":"import","ratio":1.0})");
  }
}

// Runs one table of bad inputs, some with ffmpeg and some without, since the answer can depend on
// it: a broken .avi asks for ffmpeg to be installed, while a .txt file is refused in the same way
// either way.
TEST_F(Import, FailuresLeaveNoFolderAndNoRow) {
  // The only input is a picture source, so the file is a valid video that has no sound to import.
  make_media(temp_.path / "silent.mp4", "testsrc=size=64x64:duration=2", {});
  std::ofstream(temp_.path / "notes.mp3") << "plain text, not audio";
  std::ofstream(temp_.path / "notes.flac") << "plain text, not audio";
  std::ofstream(temp_.path / "notes.avi") << "plain text, not video";
  std::ofstream(temp_.path / "notes.txt") << "plain text";
  std::ofstream(temp_.path / "paper.pdf")
      << "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  // A folder whose name ends like an audio file, to show that the extension alone does not make it
  // a file.
  stdfs::create_directories(temp_.path / "folder.mp3");
  make_tone(temp_.path / "tone.mp3", 1);
  // The file before the NUL byte exists: a name cut short there would import it.
  const std::string nul("\0", 1);
  const std::string tone = (temp_.path / "tone.mp3").string();
  struct Case {
    std::string path;
    bool with_ffmpeg;
    std::string code;
    // Left empty where only the code is fixed; the loop then skips the comparison of the text.
    std::string message{};
  } cases[] = {
      {(temp_.path / "silent.mp4").string(), true, "media.decode_failed", "文件里没有可解码的音轨"},
      {(temp_.path / "notes.txt").string(), true, "media.decode_failed"},
      {(temp_.path / "notes.txt").string(), false, "media.decode_failed"},
      {(temp_.path / "paper.pdf").string(), true, "media.decode_failed"},
      {(temp_.path / "paper.pdf").string(), false, "media.decode_failed"},
      {(temp_.path / "notes.mp3").string(), true, "media.decode_failed"},
      {(temp_.path / "notes.flac").string(), false, "media.decode_failed"},
      {(temp_.path / "notes.avi").string(), false, "media.not_installed", "导入视频需要先安装 ffmpeg"},
      {(temp_.path / "folder.mp3").string(), true, "import.not_a_file", "选择的不是文件"},
      {(temp_.path / "missing.mp3").string(), true, "import.not_a_file", "选择的不是文件"},
      {"", true, "import.not_a_file", "选择的不是文件"},
      {tone + nul + ".txt", true, "import.not_a_file", "选择的不是文件"},
      {tone + nul, false, "import.not_a_file", "选择的不是文件"},
      {nul, true, "import.relative_path", "导入的文件必须给出完整路径"},
      {"tone.mp3", true, "import.relative_path", "导入的文件必须给出完整路径"},
  };
  for (const auto& c : cases) {
    auto imported = import_file(c.with_ffmpeg ? env_ : without_ffmpeg(), recordings(), c.path, std::nullopt, cancel_);
    ASSERT_FALSE(imported) << c.path;
    EXPECT_EQ(imported.error().code, c.code) << c.path << ": " << imported.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(imported.error().message, c.message);
    }
    // The message is meant for the user, so it must not carry the words ffmpeg prints about its
    // streams or the `file:` form of a path.
    if (c.code == "media.decode_failed") {
      EXPECT_EQ(imported.error().message.find("Stream"), std::string::npos) << "never ffmpeg's own text";
      EXPECT_EQ(imported.error().message.find("file:"), std::string::npos) << imported.error().message;
    }
    // Checked after each case, so that a folder left behind is reported with the path that caused
    // it.
    EXPECT_TRUE(recordings_empty()) << c.path;
  }
  // Once at the end is enough for the rows: one left by an earlier case would still be listed.
  EXPECT_TRUE(env_.store->list_recordings()->empty());
}

// An empty file, and one cut short before the index its container keeps at the end:
// with ffmpeg or without, the answer is the decoder's, which says what is wrong.
TEST_F(Import, UnreadableFilesAnswerTheDecodersErrorWithOrWithoutFfmpeg) {
  make_tone(temp_.path / "whole.m4a", 2);
  // The temporary stream creates the file and closes it at once, which leaves zero bytes.
  std::ofstream(temp_.path / "empty.mp3");
  const std::string whole = testing::read_all(temp_.path / "whole.m4a");
  // Makes sure there is real content to cut: the half written next is then at least 2048 bytes
  // long, not an almost empty file.
  ASSERT_GT(whole.size(), 4096u);
  std::ofstream(temp_.path / "cut.m4a", std::ios::binary) << whole.substr(0, whole.size() / 2);
  for (const char* name : {"empty.mp3", "cut.m4a"}) {
    const auto path = (temp_.path / name).string();
    // The same file is imported twice, and the two errors are compared with each other, so the
    // test does not depend on the decoder's exact wording.
    auto without = import_file(without_ffmpeg(), recordings(), path, std::nullopt, cancel_);
    auto with = import_file(env_, recordings(), path, std::nullopt, cancel_);
    ASSERT_FALSE(without) << name;
    ASSERT_FALSE(with) << name;
    EXPECT_EQ(without.error().code, "media.decode_failed") << name;
    EXPECT_EQ(with.error().code, without.error().code) << name;
    EXPECT_EQ(with.error().message, without.error().message) << name;
    EXPECT_FALSE(with.error().message.empty()) << name;
    EXPECT_TRUE(recordings_empty()) << name;
  }
}

// An ffmpeg that ends well without writing anything: the import fails and takes back
// everything it wrote.
TEST_F(Import, FfmpegThatWritesNothingLeavesNothing) {
  const auto stub = temp_.path / "bin" / "ffmpeg";
  stdfs::create_directories(stub.parent_path());
  // The stub prints a version line when asked for `-version`, so it can pass for ffmpeg. Other
  // calls print nothing, write no file and still end with status 0.
  std::ofstream(stub) << "#!/bin/sh\n[ \"$1\" = -version ] && echo 'ffmpeg version 9.9-stub'\nexit 0\n";
  // A newly written file is not executable, and the stub could not be started without this.
  stdfs::permissions(stub, stdfs::perms::owner_all);
  // The setting lives in the store, which without_ffmpeg() shares, so the stub is still found
  // although that copy has no system ffmpeg.
  ASSERT_TRUE(env_.store->set_setting("media.ffmpeg-path", std::optional<std::string>(stub.string())));
  make_media(temp_.path / "talk.mp4", "sine=duration=2", {});
  std::ofstream(temp_.path / "notes.mp3") << "not audio: the decoder fails, ffmpeg is asked";
  for (std::string name : {"talk.mp4", "notes.mp3"}) {
    auto imported = import_file(without_ffmpeg(), recordings(), (temp_.path / name).string(), std::nullopt, cancel_);
    ASSERT_FALSE(imported) << name;
    // The stub reports success, so the failure comes out as "io" and not as a decoding error.
    EXPECT_EQ(imported.error().code, "io") << name << ": " << imported.error().message;
    EXPECT_TRUE(recordings_empty()) << name;
    EXPECT_TRUE(env_.store->list_recordings()->empty()) << name;
  }
}

// The decoder's module is opened on the first import; without it an audio file takes
// the decoder's failure path: ffmpeg when there is one, the decoder's error otherwise.
TEST_F(Import, MissingDecoderModuleFallsBackLikeAnUndecodableFile) {
  make_tone(temp_.path / "talk.mp3", 2);
  MediaEnv with = env_;
  // Only this copy names a module that does not exist. It keeps the system ffmpeg, so the import
  // still succeeds, with the right length.
  with.decoder = temp_.path / "no-such-decoder.so";
  auto imported = import_file(with, recordings(), (temp_.path / "talk.mp3").string(), std::nullopt, cancel_);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_NEAR(static_cast<double>(imported->duration_ms), 2000.0, 100.0);

  // Now both ways to decode are gone: the same bad module and no ffmpeg.
  MediaEnv without = without_ffmpeg();
  without.decoder = with.decoder;
  auto refused = import_file(without, recordings(), (temp_.path / "talk.mp3").string(), std::nullopt, cancel_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "media.decode_failed");
  // Only the start of the message is fixed; the detail after the colon is left open.
  EXPECT_TRUE(refused.error().message.starts_with("内置解码器无法加载:")) << refused.error().message;
  // The one row belongs to the first import; the refused one added none.
  EXPECT_EQ(env_.store->list_recordings()->size(), 1u);
}

// Long files whose containers carry no length at the start (MPEG audio without an
// index, FLAC) still report their progress as they are read.
TEST_F(Import, LongImportsReportRisingProgress) {
  // Half an hour at 64 kbit/s is about 14.4 MB, long enough for many progress steps. `-write_xing
  // 0` leaves out the header frame that would state the number of frames.
  make_media(temp_.path / "long.mp3", "sine=frequency=440:sample_rate=44100:duration=1800",
             {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0"});
  // Written to a pipe, the FLAC stream cannot go back to store its length.
  ostrel::testing::run_tool("sh", {"-c",
                                   "ffmpeg -nostdin -loglevel error -f lavfi -i "
                                   "sine=frequency=440:sample_rate=44100:duration=1800 -ac 2 -f flac pipe:1 > '" +
                                       (temp_.path / "long.flac").string() + "'"});
  for (std::string name : {"long.mp3", "long.flac"}) {
    auto imported = import_file(without_ffmpeg(), recordings(), (temp_.path / name).string(), std::nullopt, cancel_);
    ASSERT_TRUE(imported) << name << ": " << imported.error().message;
    // 1800 seconds are 1'800'000 ms; a length guessed from part of the file would easily miss the
    // 200 ms allowed.
    EXPECT_NEAR(static_cast<double>(imported->duration_ms), 1'800'000.0, 200.0) << name;
    std::vector<float> ratios;
    // Both files report to the same collector, so the events are picked by task id, which is the
    // id of the recording.
    for (const auto& event : events_.of(media::kProgressEvent))
      if (event["taskId"] == imported->id) ratios.push_back(event["ratio"].get<float>());
    ASSERT_FALSE(ratios.empty()) << name;
    EXPECT_EQ(ratios.back(), 1.0f) << name;
    // The closing 1.0 has been checked and is taken off, so the rules below apply only to the
    // steps reported on the way.
    ratios.pop_back();
    EXPECT_GE(ratios.size(), 10u) << name;
    // Looks for a neighbour pair whose first value is greater than or equal to the second. Finding
    // none means strictly rising: 0.1, 0.2, 0.3 passes, while 0.1, 0.2, 0.2 fails.
    EXPECT_TRUE(std::adjacent_find(ratios.begin(), ratios.end(), std::greater_equal<float>()) == ratios.end())
        << name << ": not increasing";
  }
}

// Unlike a broken .flac, this file is not refused when there is no ffmpeg. It is stored undecoded
// as source.opus, with the extension in lower case, and its length is 0 because nobody could
// measure it.
TEST_F(Import, UndecodableOggFamilyFileIsKeptWithoutFfmpeg) {
  std::ofstream(temp_.path / "voice.OPUS") << "not really opus";
  auto imported =
      import_file(without_ffmpeg(), recordings(), (temp_.path / "voice.OPUS").string(), std::nullopt, cancel_);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->mixed_path, (recordings() / imported->id / "source.opus").string());
  EXPECT_EQ(imported->duration_ms, 0u);
  EXPECT_EQ(imported->title, "voice");
}

TEST_F(Import, CancelledImportLeavesNothing) {
  make_tone(temp_.path / "long.mp3", 30);
  // Set before the call, so the result does not depend on how fast the import runs.
  const std::atomic<bool> cancelled{true};
  auto imported = import_file(env_, recordings(), (temp_.path / "long.mp3").string(), std::nullopt, cancelled);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().code, "media.cancelled");
  EXPECT_TRUE(recordings_empty());
}

// Names that look like an option or a protocol are files.
TEST_F(Import, NamesAreReadAsFilesOnly) {
  // A sine is the only input, so these two video containers hold sound and no picture.
  make_media(temp_.path / "-y.mp4", "sine=duration=2", {});
  make_media(temp_.path / "concat:x.mkv", "sine=duration=2", {});
  for (const auto& name : {temp_.path / "-y.mp4", temp_.path / "concat:x.mkv"}) {
    auto imported = import_file(env_, recordings(), name, std::nullopt, cancel_);
    ASSERT_TRUE(imported) << name << ": " << imported.error().message;
    EXPECT_NEAR(static_cast<double>(imported->duration_ms), 2000.0, 100.0) << name;
  }
}

// A name that is not UTF-8 is read as the file's own bytes; its title is the name as
// GLib shows it in the filename encoding in force.
TEST_F(Import, NamesInAnotherEncodingImportUnderTheirShownTitle) {
  // The byte E9 is é in ISO-8859-1, but on its own before a dot it is not valid UTF-8.
  const auto file = temp_.path / "caf\xE9.wav";
  make_tone(file, 1);
  struct Case {
    const char* encoding;
    std::string title;
  } cases[] = {{nullptr, "caf\xEF\xBF\xBD"}, {"ISO-8859-1", "caf\xC3\xA9"}};
  // Without an encoding set, the byte is shown as the replacement character U+FFFD, which is EF BF
  // BD in UTF-8. With ISO-8859-1 it becomes é, which is C3 A9.
  for (const auto& c : cases) {
    if (c.encoding) ::setenv("G_FILENAME_ENCODING", c.encoding, 1);
    // GLib reads the encoding once per thread.
    CommandResult<store::Recording> imported = std::unexpected(CommandError{});
    // A new thread for each case makes GLib read the variable again. It is joined before the
    // variable is removed and before the result is read.
    std::thread([&] { imported = import_file(without_ffmpeg(), recordings(), file, std::nullopt, cancel_); }).join();
    ::unsetenv("G_FILENAME_ENCODING");
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(imported->title, c.title);
  }
}

// Folders of recordings whose rows a damaged database lost, each as the recorder, the
// import or the transcode leaves it.
TEST_F(Import, FoldersWithoutARowAreTakenBackWithTheirLength) {
  // 16 kHz mono, so the number of samples is easy to work out: seconds times 16'000.
  auto wav = [](const stdfs::path& file, int seconds) {
    make_media(file, "sine=sample_rate=16000:duration=" + std::to_string(seconds), {"-ac", "1", "-c:a", "pcm_s16le"});
  };
  // Each folder has its own length, 1 to 4 seconds, so a length taken from the wrong folder would
  // show.
  const std::string kept = "kept-0000", both = "both-0001", mp3 = "mp3-0002", unmixed = "unmixed-0003";
  wav(folder(kept) / "mic.wav", 1);
  // The only folder here that has a row before the sweep.
  add_ready(kept, folder(kept) / "mic.wav", "已有的");
  wav(folder(both) / "mic.wav", 2);
  wav(folder(both) / "system.wav", 2);
  wav(folder(both) / "mixed.wav", 2);
  // A folder with nothing but the compressed file, whose name differs from those of the tracks.
  make_media(folder(mp3) / "upload.mp3", "sine=sample_rate=16000:duration=3",
             {"-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k"});
  // Both tracks are there but mixed.wav is not, which is the one difference in kind from the
  // "both" folder.
  wav(folder(unmixed) / "mic.wav", 4);
  wav(folder(unmixed) / "system.wav", 4);
  stdfs::create_directories(folder("empty-0004"));
  // Holds a good track, so what keeps it from being adopted is its name and not its content.
  stdfs::create_directories(folder("not an id"));
  wav(folder("not an id") / "mic.wav", 1);

  // Three are adopted: both, mp3 and unmixed. The kept folder has its row already, the empty one
  // has nothing to play, and the last has an unfit name.
  EXPECT_EQ(adopt_recording_folders(*env_.store, recordings()), 3u);

  EXPECT_EQ(row(kept).title, "已有的") << "a folder with a row is left as it is";
  // The mode is not written down in the folder; it follows from finding both mic.wav and
  // system.wav.
  const auto b = row(both);
  EXPECT_EQ(b.mode, "both");
  EXPECT_EQ(b.status, store::RecordingStatus::Ready);
  EXPECT_EQ(b.mixed_path, (folder(both) / "mixed.wav").string());
  EXPECT_EQ(b.duration_ms, 2000u);
  ASSERT_EQ(b.tracks.size(), 2u);
  // 2 seconds at 16'000 samples a second.
  EXPECT_EQ(b.tracks[0].samples, 32000u);
  EXPECT_EQ(b.dir, folder(both).string());
  // Here the start and the end lie as far apart as the sound is long, unlike an import, where they
  // only bracket the work.
  EXPECT_EQ(*b.ended_at - b.started_at, 2000);
  const auto m = row(mp3);
  EXPECT_EQ(m.mixed_path, (folder(mp3) / "upload.mp3").string());
  EXPECT_EQ(m.size_bytes, stdfs::file_size(folder(mp3) / "upload.mp3"));
  EXPECT_NEAR(static_cast<double>(m.duration_ms), 3000.0, 100.0);
  const auto u = row(unmixed);
  // The status is not Ready because there is no mixed file to play yet.
  EXPECT_EQ(u.status, store::RecordingStatus::Recovering) << "recovery mixes what was never mixed";
  EXPECT_EQ(u.mode, "both");
  EXPECT_FALSE(*env_.store->get_recording("empty-0004"));
  EXPECT_EQ(adopt_recording_folders(*env_.store, recordings()), 0u) << "taken back once";
}

// A leading dot starts a hidden name and not an extension, so ".ogg" has none. Bytes that are not
// UTF-8 give an empty extension, and only ASCII letters are lowered: "MP3" becomes "mp3", but "Ä"
// stays as it is.
TEST(ImportExtension, Cases) {
  struct Case {
    std::string name;
    std::string ext;
  } cases[] = {{"a.MP3", "mp3"}, {".ogg", ""},   {"noext", ""}, {"a.b.Flac", "flac"},
               {"x.", ""},       {"x.\xff", ""}, {"x.Ä", "Ä"}};
  for (const auto& c : cases) EXPECT_EQ(import_extension(c.name), c.ext) << c.name;
}

// An argument object of one member (a braced pair would make an array).
json::Value with(const char* key, json::Value value) {
  json::Value args = json::Value::object();
  args[key] = std::move(value);
  return args;
}

// The commands as the web application calls them, on a real store in a private home.
class MediaCommandCalls : public ::testing::Test {
 protected:
  // XDG_DATA_HOME must be set before the App is built and asked for its folders, so that they lie
  // in the temporary folder and not in the user's home. The store and the media state are handed
  // over before the first call, since the commands receive only the app and their arguments.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temp_.path / "xdg").c_str(), 1);
    host::AppConfig config;
    config.identifier = "app.ostrel.test";
    app_ = std::make_unique<host::App>(config);
    ASSERT_TRUE(app_->dirs());
    data_ = app_->dirs()->data;
    store_ = *store::Store::open(data_ / "ostrel.db");
    app_->states().manage(store_);
    app_->states().manage(std::make_shared<media::MediaState>());
    // Events may arrive on a worker thread, so the listener takes the lock that the tests also
    // take to read.
    app_->listen(media::kProgressEvent, [this](const json::Value& payload) {
      std::lock_guard lock(mutex_);
      progress_.push_back(payload);
    });
    register_commands(table_);
  }

  // Turns a command that answers later into a plain call: the reply fills a promise, and get()
  // waits for it. The promise is shared with the reply, so it lives as long as the reply does,
  // even after this function has returned.
  json::Value call(std::string command, const json::Value& args) {
    auto delivered = std::make_shared<std::promise<std::string>>();
    auto answer = delivered->get_future();
    host::Reply reply([delivered](std::string envelope) { delivered->set_value(std::move(envelope)); });
    EXPECT_TRUE(dispatch(table_, *app_, host::Call{std::move(command), args, "main", reply}));
    return *json::parse_strict(answer.get());
  }

  // Writes the rows directly, without an import, so that a test can choose the owner.
  void add_ready(const std::string& id, const stdfs::path& mixed, const std::optional<std::string>& owner) {
    ASSERT_TRUE(store_->insert_recording_for({id, "会议", "mic", 1, (data_ / "recordings" / id).string()}, owner));
    ASSERT_TRUE(store_->finish_recording(id, {2, 1, mixed.string(), stdfs::file_size(mixed), {}}));
  }

  ostrel::testing::TempDir temp_;
  std::unique_ptr<host::App> app_;
  stdfs::path data_;
  std::shared_ptr<store::Store> store_;
  CommandTable table_;
  // Guards progress_, which the listener fills while the tests read it.
  std::mutex mutex_;
  std::vector<json::Value> progress_;
};

// Follows one recording from import to upload: first a limit it cannot meet, then no limit. The
// second step works only if the refusal left the recording as it was.
TEST_F(MediaCommandCalls, ImportAndPrepareUpload) {
  make_tone(temp_.path / "talk.mp3", 2);
  auto imported = call("media_import_file", with("path", (temp_.path / "talk.mp3").string()));
  ASSERT_TRUE(imported["ok"]) << imported.dump();
  const auto id = imported["value"]["id"].get<std::string>();
  EXPECT_EQ(imported["value"]["mode"], "import");
  EXPECT_EQ(imported["value"]["status"], "ready");
  EXPECT_TRUE(*store_->get_recording_for(id, std::nullopt)) << "no offline state: no owner";

  // No recording fits into one byte, so this is refused however well it is compressed.
  auto refused = call("media_prepare_upload", {{"recordingId", id}, {"maxBytes", std::uint64_t{1}}});
  ASSERT_TRUE(refused["error"].is_object()) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], "upload.too_large") << refused.dump();
  // After the refusal the original file is still there, and the row still points to it.
  EXPECT_TRUE(stdfs::exists(data_ / "recordings" / id / "audio.wav"));
  EXPECT_EQ(store_->get_recording(id)->value().mixed_path, (data_ / "recordings" / id / "audio.wav").string());

  // A null limit means that size is not checked. The name is the title with the new extension, and
  // `compressed` is true because the import had stored a WAV file.
  auto prepared = call("media_prepare_upload", {{"recordingId", id}, {"maxBytes", nullptr}});
  ASSERT_TRUE(prepared["ok"]) << prepared.dump();
  EXPECT_EQ(prepared["value"]["name"], "talk.mp3");
  EXPECT_EQ(prepared["value"]["compressed"], true);
  std::lock_guard lock(mutex_);
  ASSERT_FALSE(progress_.empty());
  // The first event is looked at because preparing the upload may add its own after those of the
  // import.
  EXPECT_EQ(progress_.front()["taskId"], id) << "the import's events";
}

TEST_F(MediaCommandCalls, OtherUsersRecordingIsNotFoundAndArgumentsAreChecked) {
  // File and row both exist, so the "not found" below can come only from the owner.
  make_tone(data_ / "recordings" / "theirs" / "upload.mp3", 1);
  add_ready("theirs", data_ / "recordings" / "theirs" / "upload.mp3", "someone-else");
  auto hidden = call("media_prepare_upload", with("recordingId", "theirs"));
  EXPECT_EQ(hidden["error"].dump(), R"({"code":"store.not_found","message":"theirs"})");
  // A bad argument is answered with a plain string, a failed command with an object. The string
  // for this hidden recording shows that the arguments are checked before it is looked up.
  auto negative = call("media_prepare_upload", {{"recordingId", "theirs"}, {"maxBytes", -1}});
  EXPECT_TRUE(negative["error"].is_string()) << negative.dump();
  auto missing = call("media_import_file", json::Value::object());
  EXPECT_TRUE(missing["error"].is_string()) << missing.dump();
}

TEST_F(MediaCommandCalls, FfmpegCommands) {
  auto status = call("media_ffmpeg_status", json::Value::object());
  ASSERT_TRUE(status["ok"]) << status.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : status["value"].items()) keys.push_back(key);
  // The keys are compared as a list, so their order counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"location", "canInstall", "installVersion", "installSize", "license",
                                            "downloadedFrom", "settingsPath", "installing"}));
  EXPECT_EQ(status["value"]["installing"], false);

  // Nothing exists at this path, so it is refused with an error object.
  auto refused = call("media_ffmpeg_set_path", with("path", (temp_.path / "nothing").string()));
  EXPECT_EQ(refused["error"]["code"], "media.invalid_path");
  auto set = call("media_ffmpeg_set_path", with("path", "/usr/bin/ffmpeg"));
  ASSERT_TRUE(set["ok"]) << set.dump();
  EXPECT_EQ(set["value"]["source"], "settings");
  // Asks for the status again to show that the path was stored and not only echoed in the answer.
  EXPECT_EQ(call("media_ffmpeg_status", json::Value::object())["value"]["settingsPath"], "/usr/bin/ffmpeg");

  // Nothing is being installed and this new home holds no downloaded ffmpeg, yet both commands
  // succeed with null, so the caller need not check first.
  EXPECT_EQ(call("media_ffmpeg_cancel", json::Value::object()).dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(call("media_ffmpeg_remove", json::Value::object()).dump(), R"({"ok":true,"value":null})");
}

}  // namespace
}  // namespace ostrel::app::media_commands
