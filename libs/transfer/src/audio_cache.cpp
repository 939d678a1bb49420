/*
 * Downloads remote audio into a folder of the current user and keeps it under a byte limit, with a
 * row in that user's store for each file. A fetch is checked on the calling thread and then either
 * joins a running fetch of the same user and file or becomes a new flight. A flight goes from a
 * disk worker to the transfer loop and back to a disk worker, which moves the file into place,
 * writes its row and evicts others. Its end releases the user and file pair first and then answers
 * the callers that waited. The maps of running fetches are shared between threads and are touched
 * under the state's mutex.
 */
#include "ostrel/transfer/audio_cache.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/http_multi.hpp"
#include "ostrel/base/io.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/url.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace ostrel::transfer {
namespace {

constexpr std::size_t kMaxErrorBody = 64u << 10;

constexpr std::string_view kTarget = "ostrel_client_lib::audio_cache";
// Shared by the check of the declared length and the count of received bytes, so both refusals
// read the same.
const std::string kTooLarge = "文件超过缓存上限";

using Failure = std::unexpected<std::string>;

// What the head of a successful answer must show before a byte is written.
std::optional<std::string> refuse_head(const std::optional<std::string>& content_type,
                                       std::optional<std::uint64_t> content_length, std::uint64_t limit) {
  // Stays empty when the header is missing or holds a byte outside tab and printable ASCII; such
  // an answer is judged by its length alone.
  std::string type;
  if (content_type && std::all_of(content_type->begin(), content_type->end(),
                                  [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); }))
    type = ascii::lower(*content_type);
  // A prefix test on the lowered value, so parameters do not matter: "Text/HTML; charset=utf-8" is
  // refused through "text/".
  if (type.starts_with("application/json") || type.starts_with("text/")) return "响应不是音频(" + type + ")";
  // A length equal to the limit passes. A missing length passes too, because Download::take counts
  // the bytes as they arrive.
  if (content_length && *content_length > limit) return kTooLarge;
  return std::nullopt;
}

// The temporary file a download streams into; removed unless it was renamed.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartFile() {
    // Runs its removal unless commit or discard has already settled what becomes of the path.
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  std::expected<void, std::string> open() {
    // The user's audio is theirs alone, whatever the umask or a part file left before.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open applies only when the file is created, and the umask narrows it;
    // fchmod also covers a part file that was already there. If it fails, fd_ stays set and is
    // closed by discard or the destructor.
    if (fd_ < 0 || ::fchmod(fd_, 0600) != 0) return Failure(IoError::from_errno(errno).message);
    return {};
  }
  bool is_open() const { return fd_ >= 0; }
  std::expected<void, std::string> write(std::string_view piece) {
    // write may take fewer bytes than asked: if 6 of 10 are taken, the next round sends the
    // remaining 4. An interrupted call is simply repeated.
    while (!piece.empty()) {
      ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure(IoError::from_errno(errno).message);
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // Gone at once, not when the last owner lets go.
  void discard() {
    // Resetting fd_ keeps the destructor from closing the number again, which another thread may
    // have been given by then.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    // Nothing is left to remove. Without this the destructor, which can run much later, could
    // delete the part file of a newer download to the same path.
    kept_ = true;
  }
  // Synced and closed, then moved over `final_path`.
  std::expected<void, std::string> commit(const std::filesystem::path& final_path) {
    // The data is synced before the rename, so that a crash does not leave the final name on a
    // file whose contents never reached the disk.
    if (::fsync(fd_) != 0) return Failure(IoError::from_errno(errno).message);
    // fd_ is given up before close is checked, because a descriptor must not be closed a second
    // time even when close reports an error.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Failure(IoError::from_errno(errno).message);
    std::error_code ec;
    // Both names are in the same folder, so the rename replaces an older file in one step and
    // readers see either the old file or the whole new one.
    std::filesystem::rename(path_, final_path, ec);
    if (ec) {
      kept_ = true;  // left where it is, as a failed rename finds it
      return Failure(IoError::from(ec).message);
    }
    kept_ = true;
    return {};
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// One download's body on its way into `path` plus ".part", renamed to `path` once
// complete. The transfer loop feeds it; a disk worker finishes it.
class Download {
 public:
  Download(const std::filesystem::path& path, std::uint64_t limit)
      : path_(path), part_(path.string() + ".part"), limit_(limit) {}

  bool take(const http::Head& head, std::string_view piece) {
    // The first piece opens the file, so the head is judged once and before anything touches the
    // disk. A false answer refuses the rest, with the reason kept in failure_ for finish.
    if (!part_.is_open()) {
      if ((failure_ = refuse_head(head.content_type, head.content_length, limit_))) return false;
      if (auto opened = part_.open(); !opened) {
        failure_ = opened.error();
        return false;
      }
    }
    received_ += piece.size();
    // Counted before writing, so the file does not grow past the limit: with a limit of 100 and 90
    // received, a piece of 20 makes 110 and is refused with 90 bytes on disk.
    if (received_ > limit_) {
      failure_ = kTooLarge;
      return false;
    }
    if (auto written = part_.write(piece); !written) {
      failure_ = written.error();
      return false;
    }
    return true;
  }

  // The file's size once it is in place; on a failure, no part file is left.
  std::expected<std::uint64_t, std::string> finish(const http::Result<http::Response>& response) {
    // A failure at any stage, including the rename, discards the part file here, before the caller
    // ends the flight.
    auto size = place(response);
    if (!size) part_.discard();
    return size;
  }

 private:
  std::expected<std::uint64_t, std::string> place(const http::Result<http::Response>& response) {
    // The download's own reason comes first, since a transfer that take refused would otherwise be
    // reported with a less exact error.
    if (failure_) return Failure(*failure_);
    if (!response) return Failure(response.error().message);
    if (!response->success()) return Failure(fmt::format("HTTP {}", response->status));
    if (!part_.is_open()) {  // an empty body: no piece came to check the head
      std::optional<std::uint64_t> declared;
      if (auto length = response->header("Content-Length")) {
        std::uint64_t value = 0;
        const auto* end = length->data() + length->size();
        // The whole value must be digits: "12" declares 12, while "12a" or an empty value counts
        // as no declared length.
        if (auto [stop, ec] = std::from_chars(length->data(), end, value); ec == std::errc{} && stop == end)
          declared = value;
      }
      if (auto refused = refuse_head(response->header("Content-Type"), declared, limit_)) return Failure(*refused);
      // Creates an empty file so that commit has something to sync and rename; the size returned
      // is then 0.
      if (auto opened = part_.open(); !opened) return Failure(opened.error());
    }
    if (auto committed = part_.commit(path_); !committed) return Failure(committed.error());
    return received_;
  }

  std::filesystem::path path_;
  PartFile part_;
  std::uint64_t limit_;
  std::uint64_t received_ = 0;
  // Set by take while the transfer runs and read by finish once it has ended.
  std::optional<std::string> failure_;
};

// The user's context, or the guard's refusal.
CommandResult<offline::UserCtxRef> current_user(const offline::OfflineState& offline) {
  auto ctx = offline.current();
  if (!ctx) return std::unexpected(ctx.error().to_command_error());
  return *ctx;
}

CommandResult<void> evict(const offline::UserCtx& ctx, std::uint64_t limit) {
  // The store chooses which rows go, and the files follow from the rows it returns, so the two
  // stay in step.
  auto evicted = ctx.store->audio_cache_evict(limit, std::nullopt);
  if (!evicted) return std::unexpected(evicted.error().to_command_error());
  delete_files(ctx.dir, *evicted);
  return {};
}

// A fetch that waited for another one of the same file: what that one left.
CommandResult<void> after_waiting(const offline::UserCtx& ctx, std::string_view file_id,
                                  const CacheSettings& settings) {
  // A joined fetch is judged by the row in its own context's store, not by the first fetch's
  // result. When there is no row it gets a general message; the exact reason goes to the caller
  // that started the flight.
  auto row = ctx.store->audio_cache_get(file_id, settings.now());
  if (!row) return std::unexpected(row.error().to_command_error());
  if (!*row) return std::unexpected(CommandError{"audio_cache.download_failed", "音频下载失败"});
  return {};
}

}  // namespace

// The fetches in flight, kept by the state and reached only from here.
struct Fetches {
  using Key = AudioCacheState::Key;
  using Waiter = AudioCacheState::Waiter;

  // True when a fetch of the pair runs already: `waiter` then waits for it. Otherwise
  // the new flight's stop token.
  static std::optional<std::stop_token> join(AudioCacheState& state, const Key& key, Waiter& waiter) {
    std::lock_guard lock(state.mutex_);
    // Test and insertion happen under one lock, so two callers cannot both start a flight for the
    // pair. The waiter is moved from only when it joins; for a new flight the caller still owns
    // it.
    auto [it, fresh] = state.inflight_.try_emplace(key);
    if (!fresh) {
      it->second.push_back(std::move(waiter));
      return std::nullopt;
    }
    // The stop source appears under the same lock as the inflight_ entry, and finish removes both
    // together, so a running flight can be cancelled from the moment it exists.
    return state.stops_[key].get_token();
  }

  static bool cancel(AudioCacheState& state, const Key& key) {
    std::lock_guard lock(state.mutex_);
    auto it = state.stops_.find(key);
    // False when nothing runs or a stop was already requested. Stop callbacks run on this thread
    // with mutex_ held, so they must not try to take it.
    return it != state.stops_.end() && it->second.request_stop();
  }

  static runtime::Pool& disk(AudioCacheState& state) { return state.disk_; }
  static http::TransferLoop& network(AudioCacheState& state) { return state.downloads_; }

  static std::vector<Waiter> finish(AudioCacheState& state, const Key& key) {
    std::lock_guard lock(state.mutex_);
    // The pair must be in flight, as the iterator is used directly. The waiters are moved out and
    // answered by the caller after the lock is released, so a callback may call back into the
    // state.
    auto it = state.inflight_.find(key);
    auto waiters = std::move(it->second);
    state.inflight_.erase(it);
    state.stops_.erase(key);
    return waiters;
  }
};

AudioCacheState::AudioCacheState(std::size_t per_host, std::chrono::milliseconds yield_after)
    : disk_("audio-cache", kDiskWorkers, std::chrono::seconds(10)),
      downloads_("audio-download", per_host, yield_after) {}

bool AudioCacheState::running(std::string_view user_id, std::string_view file_id) const {
  std::lock_guard lock(mutex_);
  return inflight_.contains(Key{user_id, file_id});
}

json::Value AudioCacheStatus::to_json() const {
  json::Value v = json::Value::object();
  v["totalBytes"] = total_bytes;
  v["limitBytes"] = limit_bytes;
  return v;
}

CommandResult<void> validate_file_id(std::string_view file_id) {
  // The id becomes part of a file name in cache_path, so public calls that take one check it
  // before anything else.
  if (!fs::valid_file_id(file_id)) return std::unexpected(CommandError{"audio_cache.bad_id", "文件 ID 含非法字符"});
  return {};
}

std::filesystem::path cache_path(const std::filesystem::path& user_dir, std::string_view file_id) {
  // The id "abc" gives "audio/abc.mp3" in the user's folder. Downloads, lookups and deletions
  // share this rule, whatever type the server declared.
  return user_dir / "audio" / (std::string(file_id) + ".mp3");
}

std::uint64_t limit_of(store::Store& global) {
  auto limit = global.get_setting<std::uint64_t>(kAudioCacheLimitKey);
  // A setting that cannot be read and one that was never stored both give the default.
  return limit && *limit ? **limit : kDefaultAudioCacheLimit;
}

void delete_files(const std::filesystem::path& user_dir, const std::vector<store::CachedAudio>& rows) {
  for (const auto& row : rows) {
    // The stored path is not trusted: the file is the one its id names in this folder.
    if (!fs::valid_file_id(row.file_id)) continue;
    std::error_code ec;
    // Errors are ignored: a file that is already missing needs no removal, and one that cannot be
    // removed does not stop the others.
    std::filesystem::remove(cache_path(user_dir, row.file_id), ec);
  }
}

namespace {

// What one fetch needs from its start on a disk worker to its answer.
struct Flight {
  // Held by reference, so the state has to outlive its flights.
  AudioCacheState& state;
  Fetches::Key key;
  Fetches::Waiter waiter;
  std::string url;
  // Read once at the start; a limit changed during the download does not affect this flight.
  std::uint64_t limit;
  CacheSettings settings;
  std::stop_token stop;

  const std::string& id() const { return key.second; }
  store::Store& store() const { return *waiter.ctx->store; }
  const std::filesystem::path& dir() const { return waiter.ctx->dir; }

  // Whatever happened, the flight ends and everyone waiting for it is answered.
  void end(const std::expected<void, std::string>& outcome) const {
    // The pair is released before anyone is answered, so a callback that asks for the same file
    // again starts a new flight instead of joining this finished one.
    auto others = Fetches::finish(state, key);
    // A stop counts only if the flight failed. A download that completed despite a late cancel is
    // still reported as a success.
    if (!outcome && stop.stop_requested()) {
      const CommandError cancelled{"audio_cache.cancelled", "已取消"};
      waiter.done(std::unexpected(cancelled));
      for (auto& other : others) other.done(std::unexpected(cancelled));
      return;
    }
    if (outcome) {
      waiter.done({});
    } else {
      log::warn(kTarget, "缓存云端音频 {} 失败:{}", id(), outcome.error());
      waiter.done(std::unexpected(CommandError{"audio_cache.download_failed", outcome.error()}));
    }
    for (auto& other : others) other.done(after_waiting(*other.ctx, id(), settings));
  }
};

// A file that is in place and has its row needs no download.
std::expected<bool, std::string> already_cached(const Flight& flight, const std::filesystem::path& path) {
  std::error_code ec;
  // File and row must both exist. A file without a row is downloaded again and replaced by the
  // rename in commit.
  if (!std::filesystem::exists(path, ec)) return false;
  auto row = flight.store().audio_cache_get(flight.id(), flight.settings.now());
  if (!row) return Failure(row.error().message());
  return row->has_value();
}

std::expected<void, std::string> register_download(const Flight& flight, const std::filesystem::path& path,
                                                   std::uint64_t size) {
  // The row is written before the eviction, so the new file's size is part of what is measured
  // against the limit.
  if (auto put = flight.store().audio_cache_put(flight.id(), path.string(), size, flight.settings.now()); !put)
    return Failure(put.error().message());
  auto evicted = flight.store().audio_cache_evict(flight.limit, std::string(flight.id()));
  if (!evicted) return Failure(evicted.error().message());
  delete_files(flight.dir(), *evicted);
  return {};
}

// On a disk worker: the download's end, from the file to the store's row.
void complete(const Flight& flight, Download& download, const http::Result<http::Response>& response) {
  const auto path = cache_path(flight.dir(), flight.id());
  // The part file must be renamed or gone before end releases the pair, because a new flight for
  // the same file would write to the same ".part" path.
  auto size = download.finish(response);
  flight.end(size ? register_download(flight, path, *size) : Failure(size.error()));
}

// Runs one step of a flight on a disk worker; a step that throws ends the flight.
template <class Step>
void on_disk(const std::shared_ptr<Flight>& flight, Step step) {
  // The closure shares ownership of the flight until the step has run. An exception caught here
  // still ends the flight; otherwise its waiters would go unanswered and the file would stay in
  // flight.
  Fetches::disk(flight->state).post([flight, step = std::move(step)]() mutable {
    try {
      step();
    } catch (const std::exception& e) {
      flight->end(Failure(e.what()));
    }
  });
}

// On a disk worker: a cached file answers at once; anything else goes to the network.
void begin(const std::shared_ptr<Flight>& flight) {
  const auto path = cache_path(flight->dir(), flight->id());
  auto cached = already_cached(*flight, path);
  // Three cases: a store error ends the flight with its text, a hit ends it with success, and a
  // miss falls through to the download.
  if (!cached || *cached) return flight->end(cached ? std::expected<void, std::string>{} : Failure(cached.error()));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Set on an existing folder too, so one created earlier with wider permissions is narrowed to
  // its owner.
  if (!ec) std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
  if (ec) return flight->end(Failure(IoError::from(ec).message));

  const auto& settings = flight->settings;
  http::Client client({.user_agent = settings.user_agent,
                       .connect_timeout = settings.connect_timeout,
                       .idle_timeout = settings.idle_timeout,
                       .total_timeout = settings.total_timeout,
                       .ca_file_for_tests = settings.ca_file_for_tests});
  // Shared by the two callbacks below, which run after this function has returned.
  auto download = std::make_shared<Download>(path, flight->limit);
  Fetches::network(flight->state)
      .stream(
          client, http::Request{.url = flight->url, .follow_redirects = true},
          [download](const http::Head& head, std::string_view piece) { return download->take(head, piece); },
          {.stop = flight->stop},
          [flight, download](http::Result<http::Response> response) {
            // The transfer loop only passes the result on; syncing the file and writing to the
            // store on it would hold up the other downloads.
            on_disk(flight,
                    [flight, download, response = std::move(response)] { complete(*flight, *download, response); });
          },
          kMaxErrorBody, http::Priority::Waited);
}

}  // namespace

void audio_cache_fetch(const offline::OfflineState& offline, AudioCacheState& state, store::Store& global,
                       std::string_view file_id, const std::string& url, CacheSettings settings, FetchDone done) {
  if (auto valid = validate_file_id(file_id); !valid) return done(valid);
  if ((!url.starts_with("http://") && !url.starts_with("https://")) || url::has_control(url))
    return done(std::unexpected(CommandError{"audio_cache.bad_url", "音频地址必须是 http(s)"}));
  auto ctx = current_user(offline);
  if (!ctx) return done(std::unexpected(ctx.error()));

  Fetches::Key key{(*ctx)->user_id, std::string(file_id)};
  Fetches::Waiter waiter{*ctx, std::move(done)};
  auto stop = Fetches::join(state, key, waiter);
  // The waiter now belongs to the running flight, which will answer it.
  if (!stop) return;
  auto flight = std::make_shared<Flight>(
      Flight{state, std::move(key), std::move(waiter), url, limit_of(global), std::move(settings), *stop});
  on_disk(flight, [flight] { begin(flight); });
}

CommandResult<void> audio_cache_cancel(const offline::OfflineState& offline, AudioCacheState& state,
                                       std::string_view file_id) {
  if (auto valid = validate_file_id(file_id); !valid) return valid;
  auto ctx = current_user(offline);
  if (!ctx) return std::unexpected(ctx.error());
  // The result is dropped on purpose: cancelling a file that is not being fetched succeeds too. A
  // stop reaches the callers that joined as well.
  Fetches::cancel(state, Fetches::Key{(*ctx)->user_id, std::string(file_id)});
  return {};
}

CommandResult<std::optional<std::string>> audio_cache_lookup(const offline::OfflineState& offline,
                                                             std::string_view file_id, const CacheSettings& settings) {
  if (auto valid = validate_file_id(file_id); !valid) return std::unexpected(valid.error());
  auto ctx = current_user(offline);
  if (!ctx) return std::unexpected(ctx.error());
  auto row = (*ctx)->store->audio_cache_get(file_id, settings.now());
  if (!row) return std::unexpected(row.error().to_command_error());
  if (!*row) return std::optional<std::string>{};
  const auto path = cache_path((*ctx)->dir, file_id);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // The row outlived its file; removing it keeps the file from being counted or offered again.
    if (auto removed = (*ctx)->store->audio_cache_remove(file_id); !removed)
      return std::unexpected(removed.error().to_command_error());
    return std::optional<std::string>{};
  }
  return std::optional<std::string>{path.string()};
}

CommandResult<AudioCacheStatus> audio_cache_status(const offline::OfflineState& offline, store::Store& global) {
  auto ctx = current_user(offline);
  if (!ctx) return std::unexpected(ctx.error());
  const auto limit = limit_of(global);
  auto total = (*ctx)->store->audio_cache_total();
  if (!total) return std::unexpected(total.error().to_command_error());
  return AudioCacheStatus{*total, limit};
}

CommandResult<void> audio_cache_set_limit(const offline::OfflineState& offline, store::Store& global,
                                          std::uint64_t limit_bytes) {
  if (limit_bytes < kMinAudioCacheLimit)
    return std::unexpected(CommandError{"audio_cache.limit_too_small", "缓存上限不能小于 64MB"});
  // The limit is global and is stored before the user is looked up, so it stays set even if that
  // lookup then fails. The eviction below touches the current user's cache alone.
  if (auto stored = global.set_setting(kAudioCacheLimitKey, limit_bytes); !stored)
    return std::unexpected(stored.error().to_command_error());
  auto ctx = current_user(offline);
  if (!ctx) return std::unexpected(ctx.error());
  return evict(**ctx, limit_bytes);
}

CommandResult<void> audio_cache_clear(const offline::OfflineState& offline) {
  auto ctx = current_user(offline);
  if (!ctx) return std::unexpected(ctx.error());
  // Clearing is an eviction down to 0 bytes.
  return evict(**ctx, 0);
}

}  // namespace ostrel::transfer
