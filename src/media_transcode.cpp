#include "media_transcode.hpp"

#include "media_import.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/media/decode.hpp"
#include "ostrel/media/manifest.hpp"
#include "ostrel/media/state.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>

namespace ostrel::app::media_commands {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kFfmpegPathKey = "media.ffmpeg-path";
// ffmpeg picks the output format by extension, so temporary names keep ".mp3". Each
// run writes a name of its own: an ffmpeg orphaned by a crash may still be writing
// the previous one.
constexpr std::string_view kPartPrefix = ".upload-";
constexpr std::string_view kPartSuffix = ".part.mp3";
constexpr std::size_t kMaxNameChars = 120;

// The upload files being written in this process, so that a stop, a sweep and an
// upload preparation of one recording never write the same file at once.
class UploadFileLock {
 public:
  explicit UploadFileLock(std::string key) : key_(std::move(key)) {
    std::unique_lock lock(mutex());
    released().wait(lock, [&] { return !busy().contains(key_); });
    busy().insert(key_);
  }
  ~UploadFileLock() {
    {
      std::lock_guard lock(mutex());
      busy().erase(key_);
    }
    released().notify_all();
  }
  UploadFileLock(const UploadFileLock&) = delete;
  UploadFileLock& operator=(const UploadFileLock&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& released() {
    static std::condition_variable c;
    return c;
  }
  static std::set<std::string>& busy() {
    static std::set<std::string> s;
    return s;
  }
  std::string key_;
};

// Reuse rule: an existing output not older than its input, or whose input's time
// cannot be read.
bool up_to_date(const stdfs::path& output, const stdfs::path& input) {
  std::error_code ec;
  if (!stdfs::exists(output, ec)) return false;
  auto output_time = stdfs::last_write_time(output, ec);
  const bool output_known = !ec;
  auto input_time = stdfs::last_write_time(input, ec);
  if (ec) return true;
  return output_known && output_time >= input_time;
}

// A transcoded file is durable before anything that names it is recorded.
CommandResult<void> move_into_place(const stdfs::path& temp, const stdfs::path& output) {
  if (auto synced = fs::sync_file(temp); !synced) return std::unexpected(CommandError::io(synced.error()));
  std::error_code ec;
  stdfs::rename(temp, output, ec);
  if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  if (auto synced = fs::sync_dir(output.parent_path()); !synced)
    return std::unexpected(CommandError::io(synced.error()));
  return {};
}

// The file's metadata can be read (links followed).
bool readable(const stdfs::path& path) {
  std::error_code ec;
  auto status = stdfs::status(path, ec);
  return !ec && stdfs::exists(status);
}

// What earlier runs that never finished left behind.
void remove_stale_parts(const stdfs::path& dir) {
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kPartPrefix) && name.ends_with(kPartSuffix)) stdfs::remove(entry.path(), ec);
  }
}

bool deletable_wav(const stdfs::path& mixed, const stdfs::path& dir) {
  if (!ascii::iequals(mixed.extension().native(), ".wav")) return false;
  auto inside = fs::is_inside_no_follow(mixed, dir);
  return inside && *inside;
}

CommandError store_error(const store::StoreError& e) { return e.to_command_error(); }

// The recording's file as it is now. A background conversion names the MP3 in the
// store before it removes the WAV, so a WAV that is gone since the row was read is
// found again in the row read now.
std::optional<stdfs::path> current_mixed_file(const MediaEnv& env, const store::Recording& recording) {
  if (readable(*recording.mixed_path)) return stdfs::path(*recording.mixed_path);
  auto now = env.store->get_recording(recording.id);
  if (!now || !*now || !(*now)->mixed_path || !readable(*(*now)->mixed_path)) return std::nullopt;
  return stdfs::path(*(*now)->mixed_path);
}

bool forbidden_in_name(UChar32 c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"\"*/:<>?\\|").find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

}  // namespace

CommandResult<stdfs::path> tools_dir(const MediaEnv& env) {
  if (!env.data_dir) return std::unexpected(CommandError{"app.no_data_dir", env.data_dir.error()});
  return *env.data_dir / "tools";
}

CommandResult<stdfs::path> recordings_dir(const MediaEnv& env) {
  if (!env.data_dir) return std::unexpected(CommandError{"app.no_data_dir", env.data_dir.error()});
  return *env.data_dir / "recordings";
}

std::optional<std::string> settings_ffmpeg_path(store::Store& store) {
  auto stored = store.get_setting<std::string>(kFfmpegPathKey);
  return stored ? *stored : std::nullopt;
}

CommandResult<std::optional<media::Location>> find_ffmpeg(const MediaEnv& env) {
  auto tools = tools_dir(env);
  if (!tools) return std::unexpected(tools.error());
  return media::find_ffmpeg(*tools, settings_ffmpeg_path(*env.store), media::Manifest::bundled(), env.system);
}

std::string path_text(const stdfs::path& path) {
  return utf8::lossy_prefix(path.native(), std::numeric_limits<std::size_t>::max());
}

CommandResult<stdfs::path> transcode_to_mp3(const media::Ffmpeg& ffmpeg, const stdfs::path& dir,
                                            const stdfs::path& input, const std::atomic<bool>& cancel,
                                            const std::function<void(float)>& on_progress) {
  const stdfs::path output = dir / kUploadName;
  UploadFileLock lock(output.lexically_normal().string());
  if (up_to_date(output, input)) return output;
  remove_stale_parts(dir);
  const stdfs::path part = dir / (std::string(kPartPrefix) + uuid_v4() + std::string(kPartSuffix));
  media::TempGuard temp(part);
  if (auto encoded = ffmpeg.encode_mp3(input, part, {.cancel = cancel, .on_progress = on_progress}); !encoded)
    return std::unexpected(encoded.error().to_command_error());
  if (auto moved = move_into_place(part, output); !moved) return std::unexpected(moved.error());
  temp.disarm();
  return output;
}

namespace {

// The ffmpeg to use, looked up at the first recording that needs one and then kept: a
// sweep over many recordings looks once.
class FfmpegLookup {
 public:
  explicit FfmpegLookup(const MediaEnv& env) : env_(env) {}
  const CommandResult<std::optional<media::Location>>& get() {
    if (!found_) found_ = find_ffmpeg(env_);
    return *found_;
  }

 private:
  const MediaEnv& env_;
  std::optional<CommandResult<std::optional<media::Location>>> found_;
};

CommandResult<bool> transcode_with(const MediaEnv& env, std::string_view recording_id, FfmpegLookup& lookup) {
  auto recording = env.store->get_recording(recording_id);
  if (!recording) return std::unexpected(store_error(recording.error()));
  if (!*recording) return false;
  const auto& row = **recording;
  // The checks that start no process come first: a sweep over recordings that are
  // converted already, or whose file is gone, looks for no ffmpeg.
  if (!row.mixed_path) return false;
  const stdfs::path mixed(*row.mixed_path);
  if (mixed.filename() == kUploadName || !readable(mixed)) return false;
  const auto& found = lookup.get();
  if (!found) return std::unexpected(found.error());
  if (!*found) return false;

  // Background transcodes run to the end: nothing raises this flag.
  const std::atomic<bool> never_cancelled{false};
  const media::Ffmpeg ffmpeg((*found)->path, media::Priority::background);
  auto upload = transcode_to_mp3(ffmpeg, row.dir, mixed, never_cancelled, {});
  if (!upload) return std::unexpected(upload.error());
  std::error_code ec;
  auto size = stdfs::file_size(*upload, ec);
  if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  if (auto set = env.store->set_mixed_file(row.id, path_text(*upload), size); !set)
    return std::unexpected(store_error(set.error()));
  // Only now that the store names the MP3 may the WAV go.
  if (deletable_wav(mixed, row.dir)) stdfs::remove(mixed, ec);
  return true;
}

}  // namespace

CommandResult<bool> run_transcode(const MediaEnv& env, std::string_view recording_id) {
  FfmpegLookup lookup(env);
  return transcode_with(env, recording_id, lookup);
}

void transcode_one(const MediaEnv& env, const std::string& recording_id) {
  auto done = run_transcode(env, recording_id);
  if (!done) log::warn(kLogTarget, "录音 {} 转码 mp3 失败:{}", recording_id, done.error().message);
  else if (*done) env.emit(kUpdatedEvent, json::Value(recording_id));
}

void transcode_pending(const MediaEnv& env) {
  // The first work on the whole library after the start: the store's full check goes
  // first, off the start's path, and a damaged file is set aside here (or was by the
  // open), its readable rows kept and its recordings' folders taken back.
  if (auto checked = env.store->check_integrity(); !checked) {
    log::warn(kLogTarget, "无法检查数据库:{}", checked.error().message());
  } else if (*checked) {
    if (auto recordings = recordings_dir(env)) recover_set_aside(*env.store, **checked, *recordings);
  }
  auto pending = env.store->list_pending_transcodes();
  if (!pending) {
    log::warn(kLogTarget, "查找待转码录音失败:{}", pending.error().message());
    return;
  }
  FfmpegLookup lookup(env);
  for (const auto& id : *pending) {
    auto done = transcode_with(env, id, lookup);
    if (!done) log::warn(kLogTarget, "补转录音 {} 失败:{}", id, done.error().message);
    else if (*done) env.emit(kUpdatedEvent, json::Value(id));
  }
}

json::Value PreparedUpload::to_json() const {
  json::Value v = json::Value::object();
  v["path"] = path;
  v["name"] = name;
  v["mime"] = mime;
  v["sizeBytes"] = size_bytes;
  v["compressed"] = compressed;
  return v;
}

CommandResult<PreparedUpload> prepare(const MediaEnv& env, const store::Recording& recording, std::uint64_t max_bytes,
                                      const std::atomic<bool>& cancel) {
  auto found = find_ffmpeg(env);
  if (!found) return std::unexpected(found.error());
  if (!recording.mixed_path) return std::unexpected(CommandError{"upload.not_ready", "录音还没有可上传的文件"});
  auto mixed = current_mixed_file(env, recording);
  if (!mixed) return std::unexpected(CommandError{"upload.file_missing", "录音文件已不存在"});

  stdfs::path upload = *mixed;
  const bool compressed = mixed->filename() != kUploadName;
  if (compressed) {
    if (!*found) return std::unexpected(CommandError{"media.ffmpeg_required", "需要 ffmpeg 才能转成 mp3 后上传"});
    media::ProgressThrottle throttle;
    auto on_progress = [&](float ratio) {
      if (throttle.admit(ratio))
        env.emit(media::kProgressEvent, media::ProgressEvent{recording.id, "compress", ratio}.to_json());
    };
    auto made = transcode_to_mp3(media::Ffmpeg((*found)->path), recording.dir, *mixed, cancel, on_progress);
    if (!made) return std::unexpected(made.error());
    upload = *made;
  }
  std::error_code ec;
  auto size = stdfs::file_size(upload, ec);
  if (ec) return std::unexpected(CommandError::io(IoError::from(ec)));
  if (size > max_bytes)
    return std::unexpected(
        CommandError{"upload.too_large", "文件超过上传上限(" + std::to_string(max_bytes) + " 字节),请缩短录音"});
  return PreparedUpload{path_text(upload), safe_name(recording.title) + ".mp3", "audio/mpeg", size, compressed};
}

std::string safe_name(std::string_view title) {
  // Code points with their byte ranges, so trimming and cutting count characters.
  struct Char {
    UChar32 c;
    std::string bytes;
  };
  std::vector<Char> chars;
  const auto* s = reinterpret_cast<const std::uint8_t*>(title.data());
  const auto length = static_cast<std::int32_t>(title.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) chars.push_back({0xFFFD, "\xEF\xBF\xBD"});
    else if (forbidden_in_name(c)) chars.push_back({'_', "_"});
    else
      chars.push_back(
          {c, std::string(title.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)))});
  }
  auto first = chars.begin();
  auto last = chars.end();
  while (first != last && u_isUWhiteSpace(first->c)) ++first;
  while (last != first && u_isUWhiteSpace((last - 1)->c)) --last;
  if (first == last) return "recording";
  if (last - first > static_cast<std::ptrdiff_t>(kMaxNameChars)) last = first + kMaxNameChars;
  std::string name;
  for (auto it = first; it != last; ++it) name += it->bytes;
  return name;
}

}  // namespace ostrel::app::media_commands
