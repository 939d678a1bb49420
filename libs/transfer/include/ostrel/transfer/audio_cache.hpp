// The signed-in user's copies of the service's audio files, for playback from disk:
// one file per file id in the user's "audio" folder, indexed in the user's store, the
// least recently used ones deleted whenever the cache outgrows the installation's limit.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/http_multi.hpp"
#include "ostrel/base/ids.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/runtime.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <stop_token>
#include <vector>

namespace ostrel::transfer {

inline constexpr std::string_view kAudioCacheLimitKey = "audio_cache.limit_bytes";
inline constexpr std::uint64_t kDefaultAudioCacheLimit = 2'147'483'648;  // 2 GiB
inline constexpr std::uint64_t kMinAudioCacheLimit = 67'108'864;         // 64 MiB

// The fetches of this process, by user and file id (each user's cache is a folder of
// its own). Downloads run side by side on one transfer loop, so one that waits on a
// silent server holds up no other. A fetch is what the user waits for to play: it
// starts at once however many wait on its host, and one that stalls gives its place
// up to those waiting (`http::TransferLoop`). A second fetch of a pair that is being
// fetched waits for that one without holding a thread, and is answered when it ends.
class AudioCacheState {
 public:
  explicit AudioCacheState(std::size_t per_host = http::kConnectionsPerHost,
                           std::chrono::milliseconds yield_after = http::kYieldAfter);
  bool running(std::string_view user_id, std::string_view file_id) const;

 private:
  friend struct Fetches;                            // the fetch command's own view of the flights
  using Key = std::pair<std::string, std::string>;  // user id, file id
  struct Waiter {
    offline::UserCtxRef ctx;
    std::function<void(CommandResult<void>)> done;
  };
  // The checks before a download and the file and row after it: never the network.
  static constexpr std::size_t kDiskWorkers = 2;
  mutable std::mutex mutex_;
  std::map<Key, std::vector<Waiter>, std::less<>> inflight_;
  std::map<Key, std::stop_source, std::less<>> stops_;  // of the flights in `inflight_`
  runtime::Pool disk_;
  http::TransferLoop downloads_;  // first to go: its end answers the downloads still running
};

struct AudioCacheStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t limit_bytes = 0;
  json::Value to_json() const;
};

struct CacheSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds idle_timeout{60'000};
  // The longest a download takes from its own start, not counting a wait for its host.
  std::chrono::milliseconds total_timeout{600'000};
  std::function<std::int64_t()> now = now_s;  // Unix seconds
  std::filesystem::path ca_file_for_tests{};
};

CommandResult<void> validate_file_id(std::string_view file_id);
// user folder / "audio" / file id ".mp3"
std::filesystem::path cache_path(const std::filesystem::path& user_dir, std::string_view file_id);
// The limit setting of the global store; the default when it is missing or unreadable.
std::uint64_t limit_of(store::Store& global);
// Deletes the files of evicted rows by the path their file id gives, ignoring failures.
void delete_files(const std::filesystem::path& user_dir, const std::vector<store::CachedAudio>& rows);

using FetchDone = std::function<void(CommandResult<void>)>;

// Checks the arguments and the user, then downloads the file unless it is cached,
// registers it and evicts down to the limit (never the new file); or joins the running
// fetch of the same user and file. `done` gets the outcome once: from the calling
// thread for a refusal, from a worker otherwise. The caller never waits for the network.
void audio_cache_fetch(const offline::OfflineState& offline, AudioCacheState& state, store::Store& global,
                       std::string_view file_id, const std::string& url, CacheSettings settings, FetchDone done);
// Ends the current user's fetch of the file, if one runs: it and every fetch waiting
// for it answer "audio_cache.cancelled" at once, and its place on the host is free.
CommandResult<void> audio_cache_cancel(const offline::OfflineState& offline, AudioCacheState& state,
                                       std::string_view file_id);
// The cached file's path, or none; a row whose file vanished is dropped.
CommandResult<std::optional<std::string>> audio_cache_lookup(const offline::OfflineState& offline,
                                                             std::string_view file_id, const CacheSettings& settings);
CommandResult<AudioCacheStatus> audio_cache_status(const offline::OfflineState& offline, store::Store& global);
CommandResult<void> audio_cache_set_limit(const offline::OfflineState& offline, store::Store& global,
                                          std::uint64_t limit_bytes);
CommandResult<void> audio_cache_clear(const offline::OfflineState& offline);

}  // namespace ostrel::transfer
