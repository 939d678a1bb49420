/*
 * Turns a chosen media file into a finished recording, and puts recording folders that have no row
 * back into the store. An import checks the path, creates a folder named by a new id, converts the
 * source into it through the built-in decoder or ffmpeg, and then inserts, finishes and rereads
 * the row. Until that last step succeeds, a guard object removes the folder and the row. Adoption
 * works the other way round: it reads the files in a folder, derives mode, start and length from
 * them, and writes a row under the folder's name.
 */
#include "media_import.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/media/decode.hpp"
#include "ostrel/audio/wav.hpp"
#include "ostrel/media/state.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

namespace ostrel::app::media_commands {
namespace {

namespace stdfs = std::filesystem;

// These go to the built-in decoder first and to ffmpeg only if that fails; with ffmpeg present,
// other extensions go to ffmpeg first. Entries are lower case without a dot, the form
// import_extension returns.
constexpr std::array<std::string_view, 9> kAudioExtensions = {"wav", "mp3", "ogg",  "oga", "m4a",
                                                              "aac", "aif", "opus", "flac"};
// Kept unconverted as a last resort, when the decoder has failed and no ffmpeg was found.
constexpr std::array<std::string_view, 3> kKeptExtensions = {"ogg", "oga", "opus"};
// The containers of the videos people record meetings in, which only ffmpeg reads.
constexpr std::array<std::string_view, 14> kVideoExtensions = {"mp4", "m4v", "mkv",  "webm", "mov", "avi", "wmv",
                                                               "flv", "mpg", "mpeg", "ts",   "3gp", "ogv", "asf"};
// Both converters write this name, so a second attempt targets the same file as the first.
// files_of looks for the same name when a folder is adopted.
constexpr std::string_view kImportWav = "audio.wav";

bool one_of(const auto& list, std::string_view ext) { return std::ranges::find(list, ext) != list.end(); }

struct Converted {
  stdfs::path media_file;
  // Zero stands for an unknown length and does not fail the import.
  std::uint64_t duration_ms = 0;
};

// Takes back what a failed import wrote, whatever failed: the new folder and, once it
// is inserted, the row. Nothing half-imported is left for the user to find.
class Undo {
 public:
  Undo(store::Store& store, std::string id, stdfs::path dir)
      : store_(store), id_(std::move(id)), dir_(std::move(dir)) {}
  // Runs on each early return of import_file until disarm is called. Errors are dropped because
  // the import is already returning its own, and the folder is removed even if deleting the row
  // failed.
  ~Undo() {
    if (!armed_) return;
    if (row_written_) (void)store_.delete_recording(id_);
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  void row_written() { row_written_ = true; }
  void disarm() { armed_ = false; }

 private:
  store::Store& store_;
  std::string id_;
  stdfs::path dir_;
  bool row_written_ = false;
  bool armed_ = true;
};

// The name as the file chooser showed it: in GLib's filename encoding, which may be
// another than UTF-8.
std::string title_of(const stdfs::path& source) {
  // GLib allocates this string and g_autofree releases it at the end of the function, so the title
  // has to be a copy.
  g_autofree gchar* shown = g_filename_display_name(source.stem().c_str());
  const std::string title(shown);
  return title.empty() ? "import" : title;
}

std::expected<Converted, media::MediaError> extract(const media::Ffmpeg& ffmpeg, const stdfs::path& source,
                                                    const stdfs::path& dir, const std::atomic<bool>& cancel,
                                                    const std::function<void(float)>& on_progress) {
  const stdfs::path wav = dir / kImportWav;
  if (auto r = ffmpeg.extract_audio(source, wav, {.cancel = cancel, .on_progress = on_progress}); !r)
    return std::unexpected(r.error());
  // The length is measured on the extracted WAV, not on the source. A failed probe gives 0 instead
  // of discarding audio that was extracted.
  return Converted{wav, ffmpeg.probe_duration_ms(wav).value_or(0)};
}

CommandResult<Converted> answered(std::expected<Converted, media::MediaError> converted) {
  if (!converted) return std::unexpected(converted.error().to_command_error());
  return std::move(*converted);
}

// What the import answers for a file the decoder cannot read: its detail alone.
CommandError unreadable_file(const media::MediaError& e) { return {"media.decode_failed", e.text}; }

CommandResult<Converted> decode(const MediaEnv& env, const stdfs::path& source, const stdfs::path& dir,
                                const std::atomic<bool>& cancel, const std::function<void(float)>& on_progress) {
  auto decoded = media::decode_to_wav(env.decoder, source, dir / kImportWav, cancel, on_progress);
  if (decoded) return Converted{dir / kImportWav, *decoded};
  // Only a file the decoder could not read gets the short "media.decode_failed" answer; other
  // kinds keep their own conversion to a command error.
  if (decoded.error().kind == media::MediaError::Kind::DecodeFailed)
    return std::unexpected(unreadable_file(decoded.error()));
  return std::unexpected(decoded.error().to_command_error());
}

// A file neither can read (empty, cut short, not audio, a video without sound): the
// decoder says what is wrong with it, where ffmpeg's last lines ("Stream map '0:a:0'
// matches no streams", "Could not seek to 1026.") do not.
CommandResult<Converted> extract_or_unreadable(const MediaEnv& env, const media::Location& found,
                                               const stdfs::path& source, const stdfs::path& dir,
                                               const std::atomic<bool>& cancel,
                                               const std::function<void(float)>& on_progress,
                                               std::optional<CommandError> decoder_failure) {
  auto extracted = extract(media::Ffmpeg(found.path), source, dir, cancel, on_progress);
  // Only a failed ffmpeg run falls through to the decoder's verdict. Success and errors of other
  // kinds are returned as they are.
  if (extracted || extracted.error().kind != media::MediaError::Kind::Run) return answered(std::move(extracted));
  log::info(kLogTarget, "ffmpeg 无法读取:{}", extracted.error().text);
  // A value here means the decoder already tried this file, so its message is reused instead of
  // decoding again. Without one, ffmpeg went first and the decoder gets its turn now.
  if (decoder_failure) return std::unexpected(*decoder_failure);
  return decode(env, source, dir, cancel, on_progress);
}

CommandResult<Converted> convert(const MediaEnv& env, const std::optional<media::Location>& found,
                                 const stdfs::path& source, std::string_view ext, const stdfs::path& dir,
                                 const std::atomic<bool>& cancel, const std::function<void(float)>& on_progress) {
  const bool audio = one_of(kAudioExtensions, ext);
  // With ffmpeg present, "mp4" takes this branch while "mp3" goes on to the decoder. Without
  // ffmpeg, "mp4" is also tried by the decoder, and only its failure leads to the request to
  // install ffmpeg at the end.
  if (found && !audio) return extract_or_unreadable(env, *found, source, dir, cancel, on_progress, std::nullopt);

  auto decoded = media::decode_to_wav(env.decoder, source, dir / kImportWav, cancel, on_progress);
  if (decoded) return Converted{dir / kImportWav, *decoded};
  // Falling back makes sense only for a file that could not be decoded; an error of another kind
  // ends the conversion here.
  if (decoded.error().kind != media::MediaError::Kind::DecodeFailed)
    return std::unexpected(decoded.error().to_command_error());
  log::info(kLogTarget, "内置解码失败,尝试回退:{}", decoded.error().text);
  const CommandError unreadable = unreadable_file(decoded.error());
  if (found) return extract_or_unreadable(env, *found, source, dir, cancel, on_progress, unreadable);
  if (one_of(kKeptExtensions, ext)) {
    // The stem "source" is what files_of searches for, so a copy kept this way can be found again
    // if its row is lost.
    const stdfs::path copy = dir / ("source." + std::string(ext));
    std::error_code ec;
    stdfs::copy_file(source, copy, stdfs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
    // Nothing could read the file, so its length stays unknown.
    return Converted{copy, 0};
  }
  // Only a video asks for ffmpeg: a text, a document or anything else is unreadable.
  if (!one_of(kVideoExtensions, ext)) return std::unexpected(unreadable);
  return std::unexpected(CommandError{"media.not_installed", "导入视频需要先安装 ffmpeg"});
}

// A recording folder's files as the recorder, the import and the transcode leave them.
struct FolderFiles {
  std::vector<store::TrackRow> tracks;
  std::optional<stdfs::path> mixed;  // the one file that stands for the whole recording
};

// Samples per channel, taken from the count the file declares: 32000 declared samples in 2
// channels give 16000. A file with zero channels is refused before it could be a divisor.
std::optional<std::uint64_t> wav_samples(const stdfs::path& wav) {
  auto reader = audio::WavReader::open(wav);
  if (!reader || reader->channels() == 0) return std::nullopt;
  return reader->declared_samples() / reader->channels();
}

FolderFiles files_of(const stdfs::path& dir) {
  FolderFiles found;
  std::error_code ec;
  for (std::string_view source : {"mic", "system"}) {
    const stdfs::path track = dir / (std::string(source) + ".wav");
    if (!stdfs::is_regular_file(track, ec)) continue;
    if (auto samples = wav_samples(track))
      found.tracks.push_back({std::string(source), path_text(track), 16000, *samples});
  }
  // The order is a preference. transcode_with removes the WAV only after the store names the MP3,
  // so both can be on disk, and the MP3, renamed into place only once complete, wins.
  for (std::string_view name : {"upload.mp3", "mixed.wav", "audio.wav"}) {
    if (!stdfs::is_regular_file(dir / name, ec)) continue;
    found.mixed = dir / name;
    return found;
  }
  for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
    if (entry.path().stem() != "source" || !entry.is_regular_file(ec)) continue;
    found.mixed = entry.path();
    return found;
  }
  // A lone track can stand for the whole recording. Two tracks without a mixed file leave `mixed`
  // empty, which adopt_folder turns into a recording awaiting recovery.
  if (found.tracks.size() == 1) found.mixed = dir / (found.tracks[0].source + ".wav");
  return found;
}

std::string mode_of(const FolderFiles& files) {
  if (files.tracks.size() == 2) return "both";
  if (files.tracks.size() == 1) return files.tracks[0].source;
  return "import";
}

std::int64_t written_ms(const stdfs::path& file) {
  std::error_code ec;
  const auto written = stdfs::last_write_time(file, ec);
  if (ec) return now_ms();
  // The file clock's epoch need not be the Unix one, so the time is converted before it is counted
  // in milliseconds.
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

// One folder back into the library; false when it holds nothing to take back.
bool adopt_folder(store::Store& store, const stdfs::path& dir, const std::string& id, const stdfs::path& decoder) {
  const FolderFiles files = files_of(dir);
  // Past this check, a missing mixed file means there is at least one track, which makes tracks[0]
  // valid below.
  if (!files.mixed && files.tracks.empty()) return false;
  // The two branches differ in value category, so the reference binds to a temporary path that
  // lives until the function ends. With two unmixed tracks, "mic" is used because files_of lists
  // it first.
  const stdfs::path& newest = files.mixed ? *files.mixed : dir / (files.tracks[0].source + ".wav");
  const std::int64_t ended = written_ms(newest);
  std::uint64_t duration = 0;
  if (files.mixed) {
    // At 16000 samples per second, 480000 samples give 480000 * 1000 / 16000 = 30000 ms;
    // multiplying first keeps the fraction of a second. A WAV that cannot be read goes on to the
    // probe, and if that fails too the length stays 0.
    if (auto samples = files.mixed->extension() == ".wav" ? wav_samples(*files.mixed) : std::nullopt)
      duration = *samples * 1000 / 16000;
    else if (auto probed = media::probe_duration_ms(decoder, *files.mixed)) duration = *probed;
  } else {
    // Tracks may differ in length, so the longest one sets the duration.
    for (const auto& t : files.tracks) duration = std::max(duration, t.samples * 1000 / t.sample_rate);
  }
  // The file's last write counts as the end of the recording. One written at 10:30 and lasting 30
  // minutes is therefore titled and dated 10:00.
  const std::int64_t started = ended - static_cast<std::int64_t>(duration);
  store::NewRecording row{id, local_time_text(started, "%Y-%m-%d %H:%M"), mode_of(files), started, path_text(dir)};
  if (auto r = store.insert_recording_for(row, std::nullopt); !r) {
    log::warn(kLogTarget, "无法收回录音文件夹 {}:{}", path_text(dir), r.error().message());
    return false;
  }
  if (!files.mixed) {
    // Its tracks were never mixed: recovery finishes it as a recording left by a crash.
    (void)store.set_status(id, store::RecordingStatus::Recovering, std::string("数据库损坏后从磁盘收回,尚未混音"));
    return true;
  }
  std::error_code ec;
  const auto size = stdfs::file_size(*files.mixed, ec);
  // On failure file_size returns the largest possible value, so 0 is stored in its place.
  store::FinishRecording finish{ended, duration, path_text(*files.mixed), ec ? 0 : size, files.tracks};
  // The row already exists at this point, so a failure is logged and the folder still counts as
  // taken back.
  if (auto r = store.finish_recording(id, finish); !r)
    log::warn(kLogTarget, "无法收回录音文件夹 {}:{}", path_text(dir), r.error().message());
  return true;
}

}  // namespace

std::uint64_t adopt_recording_folders(store::Store& store, const stdfs::path& recordings_dir,
                                      const stdfs::path& decoder) {
  auto listed = store.list_recordings();
  // Without the list of known ids every folder would look lost, so nothing is adopted.
  if (!listed) {
    log::warn(kLogTarget, "无法列出录音,不收回录音文件夹:{}", listed.error().message());
    return 0;
  }
  std::set<std::string> known;
  for (const auto& r : *listed) known.insert(r.id);
  std::uint64_t adopted = 0;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(recordings_dir, ec)) {
    const std::string id = entry.path().filename().string();
    // The link test is needed because is_directory follows links, and a linked folder would
    // otherwise pass. The folder's name becomes the row's id, hence the check of its form.
    if (entry.is_symlink(ec) || !entry.is_directory(ec) || !fs::valid_file_id(id) || known.contains(id)) continue;
    if (adopt_folder(store, entry.path(), id, decoder)) ++adopted;
  }
  if (adopted > 0) log::warn(kLogTarget, "从磁盘收回了 {} 个没有记录的录音文件夹", adopted);
  return adopted;
}

void recover_set_aside(store::Store& store, const store::SetAside& aside, const stdfs::path& recordings_dir) {
  // The argument is evaluated before the call, so the folders are back in the store and counted
  // when the notice is posted.
  store::post_set_aside_notice(store, aside, adopt_recording_folders(store, recordings_dir));
}

std::string import_extension(const stdfs::path& file) {
  std::string ext = file.filename().extension().string();
  if (ext.empty()) return {};
  ext.erase(0, 1);
  // path_text replaces invalid UTF-8, so any difference shows the extension was not valid. For
  // "Talk.MP3" the text is "MP3" here and "mp3" on return.
  if (path_text(ext) != ext) return {};
  return ascii::lower(ext);
}

CommandResult<store::Recording> import_file(const MediaEnv& env, const stdfs::path& recordings_dir,
                                            const stdfs::path& given, const std::optional<std::string>& owner,
                                            const std::atomic<bool>& cancel) {
  // A relative name would be read against whatever folder the client runs in; an
  // absolute one is never taken by ffmpeg or the decoder for an option or a protocol.
  if (!given.empty() && !given.is_absolute())
    return std::unexpected(CommandError{"import.relative_path", "导入的文件必须给出完整路径"});
  // A NUL byte would cut the name the system sees short of the title's.
  std::error_code ec;
  const bool usable = !given.empty() && given.native().find('\0') == std::string::npos;
  // An unusable path becomes an empty one, so it gets the same "import.not_a_file" answer as a
  // missing file or a folder.
  const stdfs::path source = usable ? given : stdfs::path();
  if (source.empty() || !stdfs::is_regular_file(source, ec))
    return std::unexpected(CommandError{"import.not_a_file", "选择的不是文件"});
  const std::string ext = import_extension(source);

  const std::string id = uuid_v4();
  const stdfs::path dir = recordings_dir / id;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  // Declared right after the folder is created, so each later return that comes before disarm
  // removes it.
  Undo undo(*env.store, id, dir);

  auto found = find_ffmpeg(env);
  // An error means the lookup itself failed. Finding no ffmpeg is a success holding an empty
  // optional, and the import goes on with the decoder alone.
  if (!found) return std::unexpected(found.error());
  media::ProgressThrottle throttle;
  auto on_progress = [&](float ratio) {
    // Progress carries the new id before any row has it, since the row is inserted only after the
    // conversion.
    if (throttle.admit(ratio)) env.emit(media::kProgressEvent, media::ProgressEvent{id, "import", ratio}.to_json());
  };
  auto converted = convert(env, *found, source, ext, dir, cancel, on_progress);
  if (!converted) return std::unexpected(converted.error());

  // An ffmpeg that ended well without writing its output fails here.
  auto size = stdfs::file_size(converted->media_file, ec);
  if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  store::NewRecording row{id, title_of(source), "import", now_ms(), path_text(dir)};
  if (auto r = env.store->insert_recording_for(row, owner); !r) return std::unexpected(r.error().to_command_error());
  // Has to follow the insertion directly: from here a failure must delete the row as well as the
  // folder.
  undo.row_written();
  store::FinishRecording finish{now_ms(), converted->duration_ms, path_text(converted->media_file), size, {}};
  if (auto r = env.store->finish_recording(id, finish); !r) return std::unexpected(r.error().to_command_error());
  auto stored = env.store->get_recording(id);
  if (!stored) return std::unexpected(stored.error().to_command_error());
  // The read can succeed and still find no row, so the inner optional is checked separately from
  // the error.
  if (!*stored) return std::unexpected(CommandError{"store.not_found", id});
  // Nothing after this can fail the import, so the folder and row are now kept.
  undo.disarm();
  return std::move(**stored);
}

}  // namespace ostrel::app::media_commands
