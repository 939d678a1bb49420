#include "ostrel/transfer/audio_cache.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/io.hpp"
#include "ostrel/base/log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace ostrel::transfer {
namespace {

constexpr std::string_view kTarget = "ostrel_client_lib::audio_cache";
const std::string kTooLarge = "文件超过缓存上限";

using Failure = std::unexpected<std::string>;

// What the head of a successful answer must show before a byte is written.
std::optional<std::string> refuse_head(const std::optional<std::string>& content_type,
                                       std::optional<std::uint64_t> content_length, std::uint64_t limit) {
  std::string type;
  if (content_type && std::all_of(content_type->begin(), content_type->end(), [](unsigned char c) {
        return c == '\t' || (c >= 32 && c <= 126);
      }))
    type = ascii::lower(*content_type);
  if (type.starts_with("application/json") || type.starts_with("text/")) return "响应不是音频(" + type + ")";
  if (content_length && *content_length > limit) return kTooLarge;
  return std::nullopt;
}

// The temporary file a download streams into; removed unless it was renamed.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  std::expected<void, std::string> open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return Failure(IoError::from_errno(errno).message);
    return {};
  }
  bool is_open() const { return fd_ >= 0; }
  std::expected<void, std::string> write(std::string_view piece) {
    while (!piece.empty()) {
      ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure(IoError::from_errno(errno).message);
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  // Synced and closed, then moved over `final_path`.
  std::expected<void, std::string> commit(const std::filesystem::path& final_path) {
    if (::fsync(fd_) != 0) return Failure(IoError::from_errno(errno).message);
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Failure(IoError::from_errno(errno).message);
    std::error_code ec;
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

// Streams the body into `path` plus ".part" and renames it to `path` once complete.
std::expected<std::uint64_t, std::string> download(const std::string& url, const std::filesystem::path& path,
                                                   std::uint64_t limit, const CacheSettings& settings,
                                                   std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0)
    return Failure(fmt::format("Timeout was reached (the download did not finish within {} ms)",
                               settings.total_timeout.count()));
  http::Client client({.user_agent = settings.user_agent,
                       .connect_timeout = std::min(settings.connect_timeout, left),
                       .idle_timeout = settings.idle_timeout,
                       .total_timeout = left,
                       .ca_file_for_tests = settings.ca_file_for_tests});
  PartFile part(path.string() + ".part");
  std::uint64_t received = 0;
  std::optional<std::string> failure;
  auto sink = [&](const http::Head& head, std::string_view piece) {
    if (!part.is_open()) {
      if ((failure = refuse_head(head.content_type, head.content_length, limit))) return false;
      if (auto opened = part.open(); !opened) {
        failure = opened.error();
        return false;
      }
    }
    received += piece.size();
    if (received > limit) {
      failure = kTooLarge;
      return false;
    }
    if (auto written = part.write(piece); !written) {
      failure = written.error();
      return false;
    }
    return true;
  };
  auto response = client.stream(http::Request{.url = url, .follow_redirects = true}, sink);
  if (failure) return Failure(*failure);
  if (!response) return Failure(response.error().message);
  if (!response->success()) return Failure(fmt::format("HTTP {}", response->status));
  if (!part.is_open()) {  // an empty body: no piece came to check the head
    std::optional<std::uint64_t> declared;
    if (auto length = response->header("Content-Length")) {
      std::uint64_t value = 0;
      const auto* end = length->data() + length->size();
      if (auto [stop, ec] = std::from_chars(length->data(), end, value); ec == std::errc{} && stop == end)
        declared = value;
    }
    if (auto refused = refuse_head(response->header("Content-Type"), declared, limit)) return Failure(*refused);
    if (auto opened = part.open(); !opened) return Failure(opened.error());
  }
  if (auto committed = part.commit(path); !committed) return Failure(committed.error());
  return received;
}

// The user's context, or the guard's refusal.
CommandResult<offline::UserCtxRef> current_user(const offline::OfflineState& offline) {
  auto ctx = offline.current();
  if (!ctx) return std::unexpected(ctx.error().to_command_error());
  return *ctx;
}

CommandResult<void> evict(const offline::UserCtx& ctx, std::uint64_t limit) {
  auto evicted = ctx.store->audio_cache_evict(limit, std::nullopt);
  if (!evicted) return std::unexpected(evicted.error().to_command_error());
  delete_files(ctx.dir, *evicted);
  return {};
}

// A fetch that waited for another one of the same file: what that one left.
CommandResult<void> after_waiting(const offline::UserCtx& ctx, std::string_view file_id, const CacheSettings& settings) {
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

  // True when a fetch of the pair runs already: `waiter` then waits for it.
  static bool join(AudioCacheState& state, const Key& key, Waiter& waiter) {
    std::lock_guard lock(state.mutex_);
    auto [it, fresh] = state.inflight_.try_emplace(key);
    if (!fresh) it->second.push_back(std::move(waiter));
    return !fresh;
  }

  static void start(AudioCacheState& state, std::function<void()> download) { state.workers_.post(std::move(download)); }

  static std::vector<Waiter> finish(AudioCacheState& state, const Key& key) {
    std::lock_guard lock(state.mutex_);
    auto it = state.inflight_.find(key);
    auto waiters = std::move(it->second);
    state.inflight_.erase(it);
    return waiters;
  }
};

AudioCacheState::AudioCacheState(std::size_t workers) : workers_("audio-download", workers, std::chrono::seconds(10)) {}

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
  if (!fs::valid_file_id(file_id)) return std::unexpected(CommandError{"audio_cache.bad_id", "文件 ID 含非法字符"});
  return {};
}

std::filesystem::path cache_path(const std::filesystem::path& user_dir, std::string_view file_id) {
  return user_dir / "audio" / (std::string(file_id) + ".mp3");
}

std::uint64_t limit_of(store::Store& global) {
  auto limit = global.get_setting<std::uint64_t>(kAudioCacheLimitKey);
  return limit && *limit ? **limit : kDefaultAudioCacheLimit;
}

void delete_files(const std::filesystem::path& user_dir, const std::vector<store::CachedAudio>& rows) {
  for (const auto& row : rows) {
    // The stored path is not trusted: the file is the one its id names in this folder.
    if (!fs::valid_file_id(row.file_id)) continue;
    std::error_code ec;
    std::filesystem::remove(cache_path(user_dir, row.file_id), ec);
  }
}

std::expected<void, std::string> download_and_register(store::Store& user_store, const std::filesystem::path& user_dir,
                                                       std::string_view file_id, const std::string& url,
                                                       std::uint64_t limit, const CacheSettings& settings,
                                                       std::chrono::steady_clock::time_point deadline) {
  const auto path = cache_path(user_dir, file_id);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto row = user_store.audio_cache_get(file_id, settings.now());
    if (!row) return Failure(row.error().message());
    if (*row) return {};
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Failure(IoError::from(ec).message);

  auto size = download(url, path, limit, settings, deadline);
  if (!size) return Failure(size.error());
  if (auto put = user_store.audio_cache_put(file_id, path.string(), *size, settings.now()); !put)
    return Failure(put.error().message());
  auto evicted = user_store.audio_cache_evict(limit, std::string(file_id));
  if (!evicted) return Failure(evicted.error().message());
  delete_files(user_dir, *evicted);
  return {};
}

void audio_cache_fetch(const offline::OfflineState& offline, AudioCacheState& state, store::Store& global,
                       std::string_view file_id, const std::string& url, CacheSettings settings, FetchDone done) {
  if (auto valid = validate_file_id(file_id); !valid) return done(valid);
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return done(std::unexpected(CommandError{"audio_cache.bad_url", "音频地址必须是 http(s)"}));
  auto ctx = current_user(offline);
  if (!ctx) return done(std::unexpected(ctx.error()));

  Fetches::Key key{(*ctx)->user_id, std::string(file_id)};
  Fetches::Waiter waiter{*ctx, std::move(done)};
  if (Fetches::join(state, key, waiter)) return;
  const auto limit = limit_of(global);
  const auto deadline = std::chrono::steady_clock::now() + settings.total_timeout;
  Fetches::start(state, [&state, key = std::move(key), waiter = std::move(waiter), url, limit, deadline,
                         settings = std::move(settings)] {
    const auto& id = key.second;
    // Whatever happens, the flight ends and everyone waiting for it is answered.
    auto done = [&]() -> std::expected<void, std::string> {
      try {
        return download_and_register(*waiter.ctx->store, waiter.ctx->dir, id, url, limit, settings, deadline);
      } catch (const std::exception& e) {
        return Failure(e.what());
      }
    }();
    auto others = Fetches::finish(state, key);
    if (done) {
      waiter.done({});
    } else {
      log::warn(kTarget, "缓存云端音频 {} 失败:{}", id, done.error());
      waiter.done(std::unexpected(CommandError{"audio_cache.download_failed", done.error()}));
    }
    for (auto& other : others) other.done(after_waiting(*other.ctx, id, settings));
  });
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
  if (auto stored = global.set_setting(kAudioCacheLimitKey, limit_bytes); !stored)
    return std::unexpected(stored.error().to_command_error());
  auto ctx = current_user(offline);
  if (!ctx) return std::unexpected(ctx.error());
  return evict(**ctx, limit_bytes);
}

CommandResult<void> audio_cache_clear(const offline::OfflineState& offline) {
  auto ctx = current_user(offline);
  if (!ctx) return std::unexpected(ctx.error());
  return evict(**ctx, 0);
}

}  // namespace ostrel::transfer
